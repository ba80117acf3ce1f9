import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Sorvil 1.0

// The components the app is built from and their licences.
Rectangle {
    id: screen
    objectName: "component_licences_screen"
    color: sorvil.theme.background
    signal back()
    LicencesModel { id: m }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        ScreenTopBar { title: m.componentsLabel; onBack: screen.back() }
            PageColumn {
                Layout.fillWidth: true
                Layout.fillHeight: true
                LayoutMirroring.enabled: false
                LayoutMirroring.childrenInherit: true
                SText {
                    Layout.fillWidth: true
                    textStyle: "titleMedium"
                    text: sorvil.title
                }
                Repeater {
                    model: m.components
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 14
                        spacing: 2
                        SText { Layout.fillWidth: true; textStyle: "label"; text: modelData.name }
                        SText { Layout.fillWidth: true; textStyle: "bodyMedium"; text: modelData.licence }
                        SText {
                            Layout.fillWidth: true
                            textStyle: "bodySmall"
                            color: sorvil.theme.textMuted
                            text: modelData.note
                        }
                    }
                }
            }
    }
}
