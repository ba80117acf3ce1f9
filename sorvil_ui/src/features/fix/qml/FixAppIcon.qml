import QtQuick

// The generic app icon: a rounded tile with the app's first letter.
Rectangle {
    property int size: 20
    property string label
    implicitWidth: size
    implicitHeight: size
    radius: size / 4
    color: sorvil.theme.accentContainer
    Text {
        anchors.centerIn: parent
        text: parent.label.length > 0 ? parent.label.charAt(0).toUpperCase() : ""
        color: sorvil.theme.onAccentContainer
        font.family: sorvil.theme.fontFamily
        font.pixelSize: Math.round(parent.size * 0.55)
        font.weight: 600
    }
}
