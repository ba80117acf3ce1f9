import QtQuick
import QtQuick.Layouts

SText {
    Layout.fillWidth: true
    Layout.bottomMargin: 12
    textStyle: "headlineSmall"
    Accessible.role: Accessible.Heading
}
