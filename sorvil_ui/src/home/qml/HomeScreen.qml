import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// The home screen: every offered page built and kept, stacked; the shown one opaque at its
// place, the others transparent and 1.2 % lower.
Item {
    id: screen
    objectName: "home_screen"
    property alias model: home
    HomeModel { id: home; app: sorvil }

    Item {
        id: stack
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: nav.top }
        Repeater {
            model: home.pages
            Item {
                id: wrapper
                readonly property bool shown: index === home.shownIndex
                objectName: "page_entry_" + modelData
                width: stack.width
                height: stack.height
                opacity: shown ? 1 : 0
                visible: opacity > 0
                enabled: shown
                transform: Translate { y: wrapper.shown ? 0 : wrapper.height * 0.012
                    Behavior on y { NumberAnimation { duration: sorvil.motion.pageFade; easing.type: Easing.OutCubic } } }
                Behavior on opacity { NumberAnimation { duration: sorvil.motion.pageFade; easing.type: Easing.OutCubic } }
                Loader {
                    anchors.fill: parent
                    source: ({ filter: "FilterPage.qml", screen: "ScreenPage.qml", links: "LinksPage.qml",
                               setup: "SetupPage.qml", settings: "SettingsPage.qml" })[modelData]
                    onLoaded: item.home = home
                }
            }
        }
    }
    NavBar { id: nav; home: home; anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
