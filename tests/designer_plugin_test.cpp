// The Qt Designer plugin as Designer meets it: loaded from its file with QPluginLoader, it names
// the component, its page and its header, and the widget it makes shows Designer the six
// settings with their enumerations. Only Qt is linked here: everything of ours comes out of the
// plugin file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QStringList>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <memory>

#include "Lintrex.h"

namespace {

class DesignerPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loader_.load()) << loader_.errorString().toStdString();
    plugin_ = qobject_cast<QDesignerCustomWidgetInterface*>(loader_.instance());
    ASSERT_NE(plugin_, nullptr);
  }
  QPluginLoader loader_{QStringLiteral(KELMORA_DESIGNER_PLUGIN)};
  QDesignerCustomWidgetInterface* plugin_ = nullptr;
};

TEST_F(DesignerPlugin, NamesTheComponentItsPageAndItsHeader) {
  EXPECT_EQ(loader_.metaData().value(QStringLiteral("IID")).toString(),
            QStringLiteral("org.qt-project.Qt.QDesignerCustomWidgetInterface"));
  EXPECT_EQ(plugin_->name(), QStringLiteral("TLintrexHolder"));
  EXPECT_EQ(plugin_->group(), QStringLiteral("Kelmora"));
  EXPECT_EQ(plugin_->includeFile(), QStringLiteral("kelmora/lintrexholder.h"));
  EXPECT_FALSE(plugin_->isContainer());
  EXPECT_FALSE(plugin_->icon().isNull());
  EXPECT_FALSE(plugin_->toolTip().isEmpty());
  EXPECT_TRUE(plugin_->domXml().contains(QStringLiteral("class=\"TLintrexHolder\"")));
  EXPECT_TRUE(plugin_->domXml().contains(QStringLiteral("name=\"lx\"")));
}

TEST_F(DesignerPlugin, WidgetShowsTheSixSettingsWithTheirEnumerations) {
  QWidget form;
  std::unique_ptr<QWidget> holder(plugin_->createWidget(&form));
  ASSERT_NE(holder, nullptr);
  const QMetaObject* meta = holder->metaObject();
  EXPECT_STREQ(meta->className(), "TLintrexHolder");
  // The icon at design time.
  EXPECT_EQ(holder->size(), QSize(28, 28));

  struct Row {
    const char* name;
    const char* scope;
    QStringList keys;  // empty: not an enumeration
    int initial = 0;   // as the component starts
  };
  QStringList ports;
  for (int n = 1; n <= TLintrex::kPortCount; ++n)
    ports << QStringLiteral("COM%1").arg(n);
  // In the order of Designer's property editor rows; connect comes last, so a form sets it
  // after the settings.
  const std::vector<Row> rows = {
      {"baudrate",
       "TLintrex",
       {"BR2400", "BR4800", "BR9600", "BR19200", "BR38400", "BR57600", "BR115200", "BR230400",
        "BR460800", "BR921600"}},
      {"custombaud", "", {}},
      {"bytesize", "TLintrex", {"FOUR", "EIGHT", "FIVE", "SIX", "SEVEN"}},
      {"parity", "TLintrex", {"EVEN", "MARK", "NONEP", "ODD"}},
      {"stopbits", "TLintrex", {"ONEBIT", "ONE5BITS", "TWOBITS"}},
      {"port", "TLintrexHolder", ports},
      {"messageBoxes", "", {}, 1},
      {"connect", "", {}},
  };
  ASSERT_EQ(meta->propertyCount() - meta->propertyOffset(), static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    const QMetaProperty property = meta->property(meta->propertyOffset() + static_cast<int>(i));
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(property.name(), rows[i].name);
    EXPECT_TRUE(property.isWritable());
    EXPECT_TRUE(property.isDesignable());
    // Every setting starts at its first value, as the component does; the boxes are on.
    EXPECT_EQ(property.read(holder.get()).toInt(), rows[i].initial);
    EXPECT_TRUE(property.hasNotifySignal());
    if (rows[i].keys.isEmpty()) {
      EXPECT_FALSE(property.isEnumType());
      continue;
    }
    ASSERT_TRUE(property.isEnumType());
    const QMetaEnum enumeration = property.enumerator();
    EXPECT_STREQ(enumeration.scope(), rows[i].scope);
    QStringList keys;
    for (int k = 0; k < enumeration.keyCount(); ++k) {
      EXPECT_EQ(enumeration.value(k), k);
      keys << QString::fromLatin1(enumeration.key(k));
    }
    EXPECT_EQ(keys, rows[i].keys);
  }
  // Every port can be written and read back by its number, as a form file stores it.
  EXPECT_TRUE(holder->setProperty("port", 19));
  EXPECT_EQ(holder->property("port").toInt(), 19);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
