// How the tray icon's activations become the classic tray messages, in an
// XEmbed tray (a double click is Trigger then DoubleClick) and on a
// StatusNotifierItem host (no double click; the primary activation stands for it).
#include <gtest/gtest.h>

#include <vector>

#include "TrayIcon.h"

namespace {

using R = QSystemTrayIcon::ActivationReason;

TEST(TrayIcon, ActivationsMapToTrayMessages) {
  struct Row {
    const char* name;
    bool statusNotifierHost;
    std::vector<R> activations;
    std::vector<int> messages;
  };
  const Row rows[] = {
      {"XEmbed single click: nothing", false, {R::Trigger}, {}},
      {"XEmbed double click: one 515", false, {R::Trigger, R::DoubleClick}, {515}},
      {"XEmbed right click: 517", false, {R::Context}, {517}},
      {"XEmbed middle click: nothing", false, {R::MiddleClick}, {}},
      {"SNI primary activation: 515", true, {R::Trigger}, {515}},
      {"SNI context menu request: 517", true, {R::Context}, {517}},
      {"SNI secondary activation: nothing", true, {R::MiddleClick}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TTrayIcon tray;
    tray.SetPrimaryIsDoubleClick(row.statusNotifierHost);
    std::vector<int> got;
    QObject::connect(&tray, &TTrayIcon::message, [&](int m) { got.push_back(m); });
    for (R a : row.activations) tray.Activated(a);
    EXPECT_EQ(got, row.messages);
  }
}

TEST(TrayIcon, ChangesNeedAnAddedIconAndRemovalIsReported) {
  TTrayIcon tray;
  int removed = 0;
  QObject::connect(&tray, &TTrayIcon::removed, [&] { ++removed; });
  EXPECT_FALSE(tray.Modify(QIcon(), "x"));
  EXPECT_FALSE(tray.Remove());
  EXPECT_EQ(removed, 0);

  tray.Add(QIcon(), "Tidewell");  // no notification area offscreen: still added
  EXPECT_TRUE(tray.IsAdded());
  EXPECT_TRUE(tray.Modify(QIcon(), "Tidewell\nbusy"));
  EXPECT_EQ(tray.Tip(), "Tidewell\nbusy");
  EXPECT_TRUE(tray.Remove());
  EXPECT_FALSE(tray.IsAdded());
  EXPECT_EQ(removed, 1);
}

}  // namespace
