// The program's windows under a Wayland compositor (wayland-e2e.sh runs this
// under weston's headless back end): the splash shows, is painted and runs
// its start-up turn, where the compositor places it; the Options dialog
// shows. Skipped under any other platform.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "Main.h"
#include "dialogs/Options.h"
#include "support/FakeClock.h"

namespace {

TEST(Wayland, SplashAndOptionsShowUnderTheCompositor) {
  if (QGuiApplication::platformName() != QLatin1String("wayland"))
    GTEST_SKIP() << "not under a Wayland compositor (platform "
                 << qPrintable(QGuiApplication::platformName()) << ")";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString dat = dir.path() + "/dat";
  ASSERT_TRUE(QDir().mkpath(dat));
  ASSERT_TRUE(QFile::copy(TW_TEST_DATA "/app/dat/config.dat", dat + "/config.dat"));
  ASSERT_TRUE(QFile::copy(TW_TEST_DATA "/app/dat/server.dat", dat + "/server.dat"));

  TfrmMain form(dir.path().toStdString() + "/");
  form.Timer->SetEnabled(false);  // the tray start-up is not part of this test
  form.ShowSplash();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000)) << "the splash was never shown";
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.StartupSyncDone(); }, 10000))
      << "the splash was never painted";
  EXPECT_EQ(form.size(), QSize(228, 61));

  TfrmOptions options(&form);
  frmOptions = &options;
  ApplyLanguageToOptions(&options);
  options.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&options, 10000)) << "Options was never shown";
  EXPECT_EQ(options.windowTitle(), "Tidewell - Options");
  options.hide();
  frmOptions = nullptr;
}

}  // namespace
