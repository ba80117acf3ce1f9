import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// Note a mistake of the filter ("filter") or of the blur ("screen"): two buttons, then the count
// with its show and delete buttons where this card shows them.
ColumnLayout {
    id: card
    property string where: "filter"
    objectName: "fix_notes_card_" + where
    Layout.fillWidth: true
    spacing: 0
    visible: notes.shown
    FixNotesModel { id: notes; app: sorvil; where: card.where }
    SectionCard {
        objectName: "fix_notes_" + card.where
        title: notes.t.title || ""
        body: notes.t.body || ""
        Item { implicitHeight: 8 }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            OutlinedButton {
                objectName: "fix_note_missed_" + card.where
                width: Math.min(implicitWidth, parent.width)
                text: notes.t.missed || ""
                onClicked: notes.note("missed")
            }
            OutlinedButton {
                objectName: "fix_note_wrong_" + card.where
                width: Math.min(implicitWidth, parent.width)
                text: notes.t.wrong || ""
                onClicked: notes.note("wrong")
            }
        }
        SText {
            objectName: "fix_notes_count"
            visible: notes.countShown
            Layout.fillWidth: true
            Layout.topMargin: 12
            textStyle: "bodyLarge"
            text: notes.countText
        }
        Flow {
            visible: notes.countShown && notes.buttonsShown
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            TextButton {
                objectName: "fix_notes_show"
                width: Math.min(implicitWidth, parent.width)
                text: notes.t.show || ""
                onClicked: notes.showNotes()
            }
            TextButton {
                objectName: "fix_notes_delete"
                width: Math.min(implicitWidth, parent.width)
                text: notes.t.delete || ""
                onClicked: notes.askDelete()
            }
        }
    }
    FixNotesReport { model: notes }
    FixNotesDeleteDialog { model: notes }
}
