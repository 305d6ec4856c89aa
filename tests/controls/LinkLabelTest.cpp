/*
 * Drives a TCVLinkLabel through mouse clicks and hand-sent enter and leave events, then checks
 * three outcomes: the font and colour it draws with, whether a link reached the URL recorder, and
 * whether a designed click handler ran. Each case builds a fresh Rig, whose label is shown with
 * its hover look already set and whose recorder catches http and https. The case runs its steps,
 * and the end state is compared with the Look member that the case names through a pointer to
 * member. The cases run as one parameterised suite, each under its own name.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <functional>
#include <ostream>
#include <string>

#include "controls/LinkLabel.h"
#include "controls/UrlRecorder.h"

namespace {

constexpr const char* kLink = "http://www.corvanta.example/";

// What the label draws with: its font and the colour of its text.
struct Look {
  QFont font;
  QColor color;
  // Both parts must match, so a case fails when only the font or only the colour comes back.
  bool operator==(const Look& o) const { return font == o.font && color == o.color; }
};
// Lets gtest print a Look as font description and colour name in failure messages.
void PrintTo(const Look& l, std::ostream* os) {
  *os << l.font.toString().toStdString() << " " << l.color.name().toStdString();
}

Look LookOf(const TCVLinkLabel& label) { return {label.font(), label.FontColor()}; }
void SetLook(TCVLinkLabel& label, const Look& look) {
  label.setFont(look.font);
  label.SetFontColor(look.color);
}
// Starting from the label's own font keeps the family equal, so only size, weight, underline and
// colour tell the Looks apart.
Look Made(const QFont& base, int pointSize, bool bold, bool underline, Qt::GlobalColor color) {
  QFont f = base;
  f.setPointSize(pointSize);
  f.setBold(bold);
  f.setUnderline(underline);
  return {f, QColor(color)};
}

void Enter(TCVLinkLabel& label) {
  // Local, scene and global positions; sending the event directly needs no real pointer over the
  // window.
  QEnterEvent e(QPointF(2, 2), QPointF(2, 2), label.mapToGlobal(QPointF(2, 2)));
  QApplication::sendEvent(&label, &e);
}
void Leave(TCVLinkLabel& label) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(&label, &e);
}

// One label as a form would hold it, with fonts that differ in every attribute.
struct Rig {
  TCVLinkLabel label;
  // Member initialisers run before the constructor body, so this is the label's look before any
  // text or hover font is set.
  Look constructed = LookOf(label);
  Look rest = Made(label.font(), 8, false, true, Qt::blue);
  Look hover = Made(label.font(), 8, false, true, Qt::red);
  Look other = Made(label.font(), 14, true, false, Qt::darkGreen);
  // Registered for http and https while the Rig lives, so any link the label opens lands in Opened
  // instead of a browser.
  UrlRecorder browser;
  int handlerCalls = 0;
  int enters = 0;
  int leaves = 0;

  Rig() {
    label.setText("Visit Corvanta Homepage");
    label.resize(221, 13);
    label.show();
    label.SetHoverFont(hover.font);
    label.SetHoverColor(hover.color);
    // Counting only calls whose sender is the label means a wrong sender leaves the count
    // unchanged.
    label.OnMouseEnter = [this](QObject* s) { enters += s == &label; };
    label.OnMouseLeave = [this](QObject* s) { leaves += s == &label; };
  }
  // Not called by the constructor: only cases that call it have an OnClick, and then no link may
  // open.
  void DesignedHandler() {
    label.OnClick = [this](QObject* s) { handlerCalls += s == &label; };
  }
};

struct Case {
  const char* name;
  std::function<void(Rig&)> act;
  // What the label draws with at the end; null: not checked.
  const Look Rig::*expected;
  int opened;
  int handlerCalls;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"NoDesignedHandlerOpensLink",
     [](Rig& r) {
       r.label.SetLink(kLink);
       QTest::mouseClick(&r.label, Qt::LeftButton);
     },
     nullptr, 1, 0},
    {"DesignedHandlerRunsAlone",
     [](Rig& r) {
       r.label.SetLink(kLink);
       r.DesignedHandler();
       QTest::mouseClick(&r.label, Qt::LeftButton);
     },
     nullptr, 0, 1},
    {"EmptyLinkOpensNothing", [](Rig& r) { QTest::mouseClick(&r.label, Qt::LeftButton); }, nullptr,
     0, 0},
    {"ReleaseOutsideIsNoClick",
     [](Rig& r) {
       r.label.SetLink(kLink);
       QTest::mousePress(&r.label, Qt::LeftButton, {}, QPoint(5, 5));
       // x = 500 lies outside the 221-pixel-wide label, so the press and release make no click.
       QTest::mouseRelease(&r.label, Qt::LeftButton, {}, QPoint(500, 5));
     },
     nullptr, 0, 0},
    {"EnterDrawsWithHoverFont",
     [](Rig& r) {
       SetLook(r.label, r.rest);
       Enter(r.label);
     },
     &Rig::hover, 0, 0},
    {"FontSetAtRestSurvivesEnterAndLeave",
     [](Rig& r) {
       SetLook(r.label, r.rest);
       Enter(r.label);
       Leave(r.label);
     },
     &Rig::rest, 0, 0},
    {"FontSetWhileHoveredIsUndoneByLeave",
     [](Rig& r) {
       SetLook(r.label, r.rest);
       Enter(r.label);
       SetLook(r.label, r.other);
       Leave(r.label);
     },
     &Rig::rest, 0, 0},
    {"HoverFontIsIndependentOfItsSource",
     [](Rig& r) {
       QFont source = r.hover.font;
       r.label.SetHoverFont(source);
       // Changing the source after handing it over must not reach the label: the case expects the
       // hover Look as it was when set.
       source.setPointSize(30);
       source.setStrikeOut(true);
       SetLook(r.label, r.rest);
       Enter(r.label);
     },
     &Rig::hover, 0, 0},
    {"LeaveWithoutEnterRestoresConstructedFont",
     [](Rig& r) {
       SetLook(r.label, r.rest);
       // No Enter saved the rest font, so the case expects the constructed font, not the one just
       // set.
       Leave(r.label);
     },
     &Rig::constructed, 0, 0},
    {"SecondEnterKeepsTheFontToRestore",
     [](Rig& r) {
       SetLook(r.label, r.rest);
       Enter(r.label);
       // A second Enter must not replace the saved rest font with the hover font, or Leave would
       // keep the hover look.
       Enter(r.label);
       Leave(r.label);
     },
     &Rig::rest, 0, 0},
};

class LinkLabelCases : public ::testing::TestWithParam<Case> {};

TEST_P(LinkLabelCases, Run) {
  const Case& c = GetParam();
  Rig r;
  c.act(r);
  if (c.expected) {
    EXPECT_EQ(LookOf(r.label), r.*c.expected);
  }
  // ASSERT stops the case before Opened[0] is read when nothing was opened.
  ASSERT_EQ(static_cast<int>(r.browser.Opened.size()), c.opened);
  if (c.opened) {
    EXPECT_EQ(r.browser.Opened[0], QUrl(kLink));
  }
  EXPECT_EQ(r.handlerCalls, c.handlerCalls);
}

// gtest needs each parameter name to be alphanumeric, so every Case name is written without
// spaces.
INSTANTIATE_TEST_SUITE_P(LinkLabel, LinkLabelCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The label's own enter and leave events name the label and come once each.
TEST(LinkLabel, RaisesItsOwnEnterAndLeave) {
  Rig r;
  Enter(r.label);
  EXPECT_EQ(r.enters, 1);
  EXPECT_EQ(r.leaves, 0);
  Leave(r.label);
  EXPECT_EQ(r.enters, 1);
  EXPECT_EQ(r.leaves, 1);
}

// A handler the label had before ClickLink was installed still runs after the link opens.
TEST(LinkLabel, ClickLinkRunsSavedHandlerAfterOpening) {
  Rig r;
  r.label.SetLink(kLink);
  // 99 stays if the saved handler never runs, which fails the check against 1.
  std::size_t openedBefore = 99;
  r.label.SavedOnClick = [&](QObject* s) {
    openedBefore = r.browser.Opened.size();
    EXPECT_EQ(s, &r.label);
  };
  r.label.Click();
  EXPECT_EQ(openedBefore, 1u);
}

}  // namespace
