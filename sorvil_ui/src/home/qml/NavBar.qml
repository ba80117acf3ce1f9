import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// The bottom navigation: one entry per offered page, the selected one marked.
Rectangle {
    id: nav
    property var home
    readonly property var labels: ({ filter: "navFilter", screen: "navScreen", links: "navLinks", setup: "navSetup", settings: "navSettings" })
    readonly property var icons: ({ filter: "equalizer", screen: "blur", links: "link", setup: "build", settings: "settings" })
    objectName: "nav_bar"
    implicitHeight: 80
    color: sorvil.theme.surface
    Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top } height: 1; color: sorvil.theme.outline; opacity: 0.6 }

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 0
        Repeater {
            model: nav.home.pages
            Item {
                id: entry
                readonly property bool selected: index === nav.home.shownIndex
                objectName: "nav_" + modelData
                Layout.fillWidth: true
                Layout.fillHeight: true
                Accessible.role: Accessible.PageTab
                Accessible.name: sorvil.texts.get(nav.labels[modelData])
                Accessible.selected: selected
                Accessible.onPressAction: nav.home.selectIndex(index)
                Rectangle {
                    id: pill
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 0
                    width: entry.selected ? 64 : 48
                    height: 32
                    radius: 16
                    color: sorvil.theme.accentContainer
                    opacity: entry.selected ? 1 : (area.containsMouse ? 0.4 : 0)
                    Behavior on width { NumberAnimation { duration: sorvil.motion.pageFade; easing.type: Easing.OutCubic } }
                    Behavior on opacity { NumberAnimation { duration: sorvil.motion.pageFade } }
                }
                SorvilIcon {
                    anchors.centerIn: pill
                    width: 24; height: 24
                    name: nav.icons[modelData]
                    filled: entry.selected
                    color: entry.selected ? sorvil.theme.onAccentContainer : sorvil.theme.textMuted
                }
                SText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.top: pill.bottom
                    anchors.topMargin: 4
                    text: sorvil.texts.get(nav.labels[modelData])
                    font.pixelSize: 12
                    font.weight: entry.selected ? 600 : 500
                    lineHeight: 1.0
                    wrapMode: Text.NoWrap
                    color: entry.selected ? sorvil.theme.text : sorvil.theme.textMuted
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: nav.home.selectIndex(index)
                }
            }
        }
    }
}
