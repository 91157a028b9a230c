// Forms designed with the component: .ui files compiled by uic build a TLintrexHolder whose
// component has the stored settings at run time, invisible and without size, and a stored
// `connect` opens the port while the form loads, with the stored settings already in place.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <memory>

#include "application.h"
#include "comnotify.h"
#include "fakeconnect.h"
#include "lintrexholder.h"
#include "qtmain.h"
#include "ui_lintrexconnectform.h"
#include "ui_lintrexform.h"

namespace {

// Both forms store COM12, 57600 baud, 8 data bits, odd parity and two stop bits.
void ExpectStoredSettings(const TLintrex& lx) {
  EXPECT_EQ(lx.port(), 11);
  EXPECT_EQ(lx.portname(), QStringLiteral("COM12"));
  EXPECT_EQ(lx.baudrate(), TLintrex::BR57600);
  EXPECT_EQ(lx.bytesize(), TLintrex::EIGHT);
  EXPECT_EQ(lx.parity(), TLintrex::ODD);
  EXPECT_EQ(lx.stopbits(), TLintrex::TWOBITS);
}

TEST(LintrexForm, LoadsTheStoredSettingsAndStaysInvisibleAndDisconnected) {
  ClearBoxes();
  QWidget form;
  Ui::LintrexForm ui;
  ui.setupUi(&form);
  form.show();

  TLintrex* lx = ui.lx->lintrex();
  ASSERT_NE(lx, nullptr);
  ExpectStoredSettings(*lx);
  EXPECT_FALSE(lx->connect());
  EXPECT_TRUE(MessageBoxes().empty());
  // Hidden and without size, even though the form file gives it the icon's geometry.
  EXPECT_FALSE(ui.lx->designTime());
  EXPECT_FALSE(ui.lx->isVisible());
  EXPECT_EQ(ui.lx->size(), QSize(0, 0));
  EXPECT_EQ(ui.lx->sizeHint(), QSize(0, 0));
  EXPECT_EQ(ui.lx->objectName(), QStringLiteral("lx"));
}

TEST(LintrexForm, StoredConnectOpensThePortWithTheStoredSettings) {
  ClearBoxes();
  TFakeOpener opener;
  {
    QWidget form;
    Ui::LintrexConnectForm ui;
    ui.setupUi(&form);

    TLintrex* lx = ui.lx->lintrex();
    ExpectStoredSettings(*lx);
    ASSERT_TRUE(lx->connect());
    EXPECT_EQ(opener.names, std::vector<std::string>{"COM12"});
    ASSERT_EQ(opener.opened.size(), 1u);
    const TDcb dcb = opener.opened.front()->LastState();
    EXPECT_EQ(dcb.BaudRate, 57600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, ODDPARITY);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, QStringLiteral("Connected"));
    EXPECT_EQ(MessageBoxes()[0].caption, QStringLiteral("COM12"));
  }
  // Destroying the form closes the port, as destroying a connected component does.
  ASSERT_EQ(MessageBoxes().size(), 2u);
  EXPECT_EQ(MessageBoxes()[1].text, QStringLiteral("DisConnected"));
  EXPECT_TRUE(opener.opened.front()->Closed());
}

TEST(LintrexHolder, PassesTheComponentsNotificationsOnAsASignal) {
  TLintrexHolder holder;
  std::vector<std::pair<int, unsigned int>> got;
  QObject::connect(&holder, &TLintrexHolder::comnotify,
                   [&](int code, unsigned int value) { got.emplace_back(code, value); });
  PostComNotify(&holder, NOTIFY_RXDATA, 3);
  PostComNotify(&holder, NOTIFY_TXCOUNT, 1);
  ASSERT_TRUE(ProcessEventsUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got[0], std::make_pair(int{NOTIFY_RXDATA}, 3u));
  EXPECT_EQ(got[1], std::make_pair(int{NOTIFY_TXCOUNT}, 1u));
  EXPECT_EQ(holder.lintrex()->parent(), &holder);
}

// A form with the holder as its child, as uic builds it: its own class's destructor runs
// before QWidget's deletes the holder, so from then on the form's slots must not be called.
class TNotifiedForm : public QWidget {
 public:
  TNotifiedForm() : holder(new TLintrexHolder(this)) {
    QObject::connect(holder, &TLintrexHolder::comnotify, this, &TNotifiedForm::comNotify);
  }
  ~TNotifiedForm() override { destroyed = true; }
  void comNotify(int, unsigned int) { (destroyed ? callsAfterDestructor : callsBefore)++; }

  TLintrexHolder* holder;
  static inline bool destroyed = false;
  static inline int callsBefore = 0;
  static inline int callsAfterDestructor = 0;
};

TEST(LintrexHolder, PassesNothingOnToAFormWhoseDestructorHasRun) {
  ClearBoxes();
  TFakeOpener opener;
  TNotifiedForm::destroyed = false;
  TNotifiedForm::callsBefore = TNotifiedForm::callsAfterDestructor = 0;
  auto* form = new TNotifiedForm;
  form->holder->lintrex()->Setconnect(true);
  ASSERT_TRUE(form->holder->lintrex()->connect());
  PostComNotify(form->holder, NOTIFY_TXCOUNT, 1);
  ASSERT_TRUE(ProcessEventsUntil([] { return TNotifiedForm::callsBefore == 1; }));

  // The "DisConnected" box of the close runs an event loop, in which a notification still
  // queued for the holder is delivered.
  TLintrexHolder* const holder = form->holder;
  TApplication::BoxHook previous;
  previous = TApplication::SetMessageBoxHook([&](const QString& text, const QString& caption) {
    if (previous)
      previous(text, caption);
    if (text == QStringLiteral("DisConnected")) {
      PostComNotify(holder, NOTIFY_RXDATA, 1);
      QCoreApplication::sendPostedEvents();
    }
  });
  delete form;
  TApplication::SetMessageBoxHook(previous);

  ASSERT_EQ(MessageBoxes().size(), 2u);
  EXPECT_EQ(MessageBoxes()[1].text, QStringLiteral("DisConnected"));
  EXPECT_EQ(TNotifiedForm::callsAfterDestructor, 0);
}

TEST(LintrexHolder, ShowsItsIconOnlyAtDesignTime) {
  QWidget form;
  auto* holder = new TLintrexHolder(&form);
  form.show();
  EXPECT_FALSE(holder->isVisible());
  holder->setDesignTime(true);
  EXPECT_TRUE(holder->isVisible());
  const QSize icon(TLintrexHolder::kIconSize, TLintrexHolder::kIconSize);
  EXPECT_EQ(holder->size(), icon);
  EXPECT_EQ(holder->sizeHint(), icon);
  // The icon is drawn, not left blank.
  const QImage shot = holder->grab().toImage();
  EXPECT_NE(shot.pixel(icon.width() / 2, 4), shot.pixel(icon.width() / 2, icon.height() / 2));
  holder->setDesignTime(false);
  EXPECT_FALSE(holder->isVisible());
  EXPECT_EQ(holder->size(), QSize(0, 0));
}

// A form's own subclass of the holder (or of the component) calls QObject::connect as any Qt
// class does, unqualified, beside the `connect` property's getter.
class TCountingHolder : public TLintrexHolder {
 public:
  TCountingHolder() {
    connect(this, &TLintrexHolder::comnotify, this, [this](int, unsigned int) { ++notes; });
  }
  int notes = 0;
};

class TCountingLintrex : public TLintrex {
 public:
  explicit TCountingLintrex(QWidget* owner) : TLintrex(owner) {
    connect(this, &QObject::objectNameChanged, this, [this] { ++renames; });
  }
  int renames = 0;
};

TEST(LintrexHolder, ASubclassCallsConnectUnqualified) {
  TCountingHolder holder;
  PostComNotify(&holder, NOTIFY_TXCOUNT, 1);
  ASSERT_TRUE(ProcessEventsUntil([&] { return holder.notes == 1; }));
  EXPECT_FALSE(holder.connect());

  QWidget owner;
  TCountingLintrex lx(&owner);
  lx.setObjectName(QStringLiteral("lx"));
  EXPECT_EQ(lx.renames, 1);
  EXPECT_FALSE(lx.connect());
}

}  // namespace
