import QtQuick
import QtQuick.Layouts

PageColumn {
    id: page
    property var home
    objectName: "page_links"
    PageTitle { text: sorvil.texts.get("navLinks") }
    LinksPanel { visible: page.home.linksPanel; Layout.fillWidth: true }
    // Without the panel: an entry card that opens the separate link screen.
    SectionCard {
        visible: !page.home.linksPanel
        title: sorvil.texts.get("linkEntryTitle")
        body: sorvil.texts.get("linkEntryBody")
        FilledButton {
            objectName: "link_open"
            tonal: true
            Layout.alignment: Qt.AlignLeft
            Layout.topMargin: 12
            text: sorvil.texts.get("linkOpen")
            onClicked: page.home.openLinkScreen()
        }
    }
    SectionCard {
        visible: !page.home.linksPanel
        title: sorvil.texts.get("playerTitle")
        body: sorvil.texts.get("playerBody")
    }
}
