import QtQuick
import QtQuick.Layouts

PageColumn {
    id: page
    property var home
    objectName: "page_settings"
    PageTitle { text: sorvil.texts.get("navSettings") }
    UpdateCard { kind: "move" }
    GeneralSettingsCard { home: page.home }
    // The prayer-times card, the protection card and the update card go here, in this order.
    Item { objectName: "worship_card_place"; Layout.fillWidth: true; implicitHeight: 0 }
    ProtectionCard {}
    UpdateCard { kind: "update" }
    TextButton {
        objectName: "diagnostics"
        Layout.topMargin: 16
        Layout.leftMargin: -18
        Layout.alignment: Qt.AlignLeft
        text: sorvil.texts.get("diagButton")
        onClicked: page.home.openDiagnostics()
    }
    TextButton {
        objectName: "licences"
        visible: page.home.showLicences
        Layout.leftMargin: -18
        Layout.alignment: Qt.AlignLeft
        text: sorvil.texts.get("licences")
        onClicked: page.home.openLicences()
    }
    SText {
        objectName: "version_line"
        Layout.fillWidth: true
        Layout.topMargin: 12
        horizontalAlignment: Text.AlignHCenter
        textStyle: "bodySmall"
        text: page.home.versionLine
    }
    DiagnosticsDialog { home: page.home }
}
