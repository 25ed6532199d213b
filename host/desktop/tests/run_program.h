// Runs one of the built programs offscreen and keeps its exit status and output.
#pragma once

#include <QProcess>
#include <QStringList>

#include <string>

#include <gtest/gtest.h>

#include "platform/win/registry.h"

struct TRun {
  int rc = -1;  // -1: the program did not end within a minute and was killed
  std::string out, err;
};

inline TRun RunProgram(const std::string& program, const QStringList& args) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("no_proxy", "127.0.0.1,localhost");
  p.setProcessEnvironment(env);
  p.start(QString::fromStdString(std::string(ORV_BINARY_DIR) + "/bin/" + program), args);
  TRun r;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.rc = p.exitCode();
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}

// The client settings of a desktop that calls the server at Address, in the
// private hive $ORV_REGISTRY_DIR (set by the caller).
inline void WriteClientSettings(const std::string& Address, const std::string& CredentialFile) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
  reg.WriteString("FORCEADDRESS", Address);
  reg.WriteString("TIMEOUT", "20000");
  reg.WriteString("CREDENTIALFILE", CredentialFile);
}

// Stops a server program started by a test: asked first, killed if it stays.
inline void StopProgram(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(10000)) p.kill();
  p.waitForFinished();
}
