import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// Cover a part of the screen by hand while the blur runs, and remove such covers. Shown only
// when the backend offers hand covers; it takes no space otherwise.
ColumnLayout {
    id: card
    objectName: "hand_cover_card"
    Layout.fillWidth: true
    spacing: 0
    visible: hand.shown
    HandCoverModel { id: hand; app: sorvil }
    SectionCard {
        objectName: "fix_hand"
        title: hand.t.title || ""
        body: hand.t.body || ""
        StatusText {
            testId: "fix_hand_not_running"
            visible: hand.notRunning
            text: hand.t.notRunning || ""
        }
        Item { implicitHeight: 8 }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            FilledButton {
                objectName: "fix_cover_area"
                tonal: true
                width: Math.min(implicitWidth, parent.width)
                enabled: hand.coverEnabled
                text: hand.t.cover || ""
                onClicked: hand.coverArea()
            }
            OutlinedButton {
                objectName: "fix_remove_covers"
                visible: hand.removeShown
                height: 52  // level with the filled button
                width: Math.min(implicitWidth, parent.width)
                text: hand.removeLabel
                onClicked: hand.removeCovers()
            }
        }
    }
}
