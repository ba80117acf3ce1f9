import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// The prayer-times card of the settings page. Without the prayer-times service it takes no space.
SectionCard {
    id: card
    objectName: "worship_card"
    property alias model: m
    visible: m.shown
    Layout.topMargin: m.shown ? 16 : 0
    title: m.shown ? m.title : ""
    body: m.shown ? m.body : ""

    WorshipCardModel { id: m; objectName: "worship_card_model"; app: sorvil }

    Repeater {
        model: m.rows
        WorshipRowView { row: modelData; card: m }
    }
    ColumnLayout {
        objectName: "worship_sms"
        visible: m.smsShown
        Layout.fillWidth: true
        spacing: 0
        Rectangle { Layout.fillWidth: true; Layout.topMargin: 16; implicitHeight: 1; color: sorvil.theme.outline }
        Repeater {
            model: m.smsRows
            WorshipRowView { row: modelData; card: m }
        }
    }
    ColumnLayout {
        objectName: "worship_tones"
        Layout.fillWidth: true
        spacing: 0
        Rectangle { Layout.fillWidth: true; Layout.topMargin: 16; implicitHeight: 1; color: sorvil.theme.outline }
        Repeater {
            model: m.toneRows
            WorshipRowView { row: modelData; card: m }
        }
    }
    WorshipDialogHost { card: m }
}
