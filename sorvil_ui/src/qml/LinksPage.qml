import QtQuick
import QtQuick.Layouts

PageColumn {
    id: page
    property var home
    property bool panel: true
    objectName: "page_links"
    PageTitle { text: sorvil.texts.get("navLinks") }
    // The links panel goes here.
    Item { objectName: "links_panel_place"; visible: page.panel; Layout.fillWidth: true; implicitHeight: 0 }
}
