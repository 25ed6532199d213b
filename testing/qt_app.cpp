/*
 * Gives the test program one QApplication with a fixed font and locale, plus helpers for running
 * events, activating windows and capturing message boxes. The environment registers itself during
 * static initialisation, and GoogleTest then runs its SetUp before the first test.
 */
#include "testing/qt_app.h"

#include <cstdlib>

#include <QFont>
#include <QLocale>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/vcl/forms.h"

namespace {
class QtAppEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    // Has to precede the QApplication, which picks its platform plugin when constructed.
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so they must outlive this function.
    static int argc = 1;
    static char name[] = "orv-tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

private:
  QApplication* app_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);
}  // namespace

void orv_testing::ProcessEvents() { QCoreApplication::processEvents(); }

bool orv_testing::ActivateShown(QWidget* window) {
  window->activateWindow();
  const bool exposed = QTest::qWaitForWindowExposed(window);
  QApplication::setActiveWindow(window);
  ProcessEvents();
  return exposed;
}

namespace orv_testing {
namespace {
std::vector<std::string> g_shown;
}  // namespace

TShownMessages::TShownMessages() {
  g_shown.clear();
  // The callback captures nothing, so the texts go to the global g_shown; 1 is the answer given
  // for each box.
  SetMessageBoxRedirect([](intptr_t, const char* text, const char*, uint32_t) {
    g_shown.push_back(text ? text : "");
    return 1;
  });
}

TShownMessages::~TShownMessages() { SetMessageBoxRedirect(nullptr); }

const std::vector<std::string>& TShownMessages::Texts() const { return g_shown; }
}  // namespace orv_testing
