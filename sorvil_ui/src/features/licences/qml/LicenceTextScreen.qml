import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Sorvil 1.0

// One licence document: its lines in a list that builds only the rows in view, left to right.
Rectangle {
    id: screen
    property string title
    property string file
    objectName: "licence_text_screen"
    color: sorvil.theme.background
    signal back()
    LicencesModel { id: m; file: screen.file; app: sorvil }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        ScreenTopBar { title: screen.title; onBack: screen.back() }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            SorvilSpinner { anchors.centerIn: parent; visible: m.loading }
            SText {
                objectName: "licence_text_error"
                anchors.centerIn: parent
                width: parent.width - 48
                horizontalAlignment: Text.AlignHCenter
                visible: !m.loading && m.error.length > 0
                text: m.error
            }
            ListView {
                id: list
                objectName: "licence_lines"
                anchors.fill: parent
                visible: !m.loading && m.error.length === 0
                clip: true
                model: m.lines
                LayoutMirroring.enabled: false
                LayoutMirroring.childrenInherit: true
                topMargin: 8
                bottomMargin: 32
                Accessible.role: Accessible.List
                Accessible.description: m.lines.length + " rows"
                delegate: TextEdit {
                    x: 16
                    width: list.width - 32
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    horizontalAlignment: TextEdit.AlignLeft
                    font.family: sorvil.theme.fontFamily
                    font.pixelSize: 14
                    color: sorvil.theme.text
                    text: modelData
                }
            }
        }
    }
}
