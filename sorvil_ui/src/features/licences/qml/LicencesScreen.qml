import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Sorvil 1.0

// The licences of what ships with the app: the backend's list, then the components' page.
// A document's text and the components' page open on top inside this screen; the way back
// returns to the list, and from the list to the settings.
Rectangle {
    id: screen
    objectName: "licences_screen"
    color: sorvil.theme.background
    LicencesModel { id: m; app: sorvil }

    function openText(title, file) { inner.push(textPage, { title: title, file: file }) }
    function back() { if (inner.depth > 1) inner.pop(); else sorvil.popScreen() }

    Component { id: textPage; LicenceTextScreen { onBack: screen.back() } }
    Component { id: componentsPage; ComponentLicencesScreen { onBack: screen.back() } }

    StackView {
        id: inner
        anchors.fill: parent
        initialItem: listPage
    }

    Component {
    id: listPage
    ColumnLayout {
        spacing: 0
        ScreenTopBar { title: sorvil.texts.get("licences"); onBack: screen.back() }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            SorvilSpinner { anchors.centerIn: parent; visible: m.loading }
            SText {
                objectName: "licences_error"
                anchors.centerIn: parent
                width: parent.width - 48
                horizontalAlignment: Text.AlignHCenter
                visible: !m.loading && m.error.length > 0
                text: m.error
            }
            PageColumn {
                    anchors.fill: parent
                    visible: !m.loading && m.error.length === 0
                    SText {
                        objectName: "licences_intro"
                        Layout.fillWidth: true
                        text: m.intro
                    }
                    TextEdit {
                        objectName: "licences_notice"
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        visible: m.notice.length > 0
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        // Always left to right, whatever the interface language.
                        LayoutMirroring.enabled: false
                        horizontalAlignment: TextEdit.AlignLeft
                        font.family: sorvil.theme.fontFamily
                        font.pixelSize: 14
                        color: sorvil.theme.textMuted
                        text: m.notice
                    }
                    TextEdit {
                        objectName: "licences_cc"
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.family: sorvil.theme.fontFamily
                        font.pixelSize: 14
                        color: sorvil.theme.textMuted
                        text: m.cc
                    }
                    SText {
                        objectName: "licences_full"
                        Layout.fillWidth: true
                        Layout.topMargin: 20
                        textStyle: "titleMedium"
                        text: m.fullTitle
                    }
                    Repeater {
                        model: m.docs
                        FilledButton {
                            objectName: "licence_" + modelData.file
                            tonal: true
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            text: modelData.title
                            onClicked: screen.openText(modelData.title, modelData.file)
                        }
                    }
                    FilledButton {
                        objectName: "licences_components"
                        tonal: true
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        text: m.componentsLabel
                        onClicked: inner.push(componentsPage)
                    }
            }
        }
    }
}
}
