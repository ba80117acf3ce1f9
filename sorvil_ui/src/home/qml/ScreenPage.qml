import QtQuick
import QtQuick.Layouts

PageColumn {
    id: page
    property var home
    objectName: "page_screen"
    PageTitle { text: sorvil.texts.get("navScreen") }
    // The screen-blur power section, then 16 px, the blur card, the apps without blur and the
    // cover helper card.
    BlurPowerSection {}
    Item { Layout.fillWidth: true; implicitHeight: 16 }
    BlurCard { setter: function(key, value) { page.home.setSetting(key, value) } }
    BlurAppsCard {}
    CoverHelperCard {}
}
