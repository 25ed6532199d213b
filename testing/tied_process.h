#pragma once
// QProcess::start for a program a test starts, tied to the test program as
// testing/tied_child.h says.
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "testing/tied_child.h"

// The tie of a QProcess, destroyed with it (after its program was waited for).
class TProcessTie : public QObject {
public:
  explicit TProcessTie(QProcess* Process) : QObject(Process) { setObjectName(kName); }
  static constexpr const char* kName = "orv-process-tie";
  TTiedChild Tie;
};

inline void StartTied(QProcess& P, const QString& Program, const QStringList& Args) {
  // The tie of an earlier start: its program has ended.
  const QObjectList children = P.children();
  for (QObject* child : children)
    if (child->objectName() == TProcessTie::kName) delete child;
  const TTiedChild* tie = &(new TProcessTie(&P))->Tie;
  P.setChildProcessModifier([tie] { tie->InChild(); });
  P.start(Program, Args);
}
