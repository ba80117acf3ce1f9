import QtQuick
import QtQuick.Layouts

PageColumn {
    id: page
    property var home
    objectName: "page_setup"
    PageTitle { text: sorvil.texts.get("navSetup") }
    SetupSection {}
}
