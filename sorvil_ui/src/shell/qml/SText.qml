import QtQuick

// Text in one of the theme's styles.
Text {
    id: t
    property string textStyle: "bodyLarge"
    readonly property var look: ({
        headline: [28, 500, 1.0, false],
        headlineSmall: [24, 400, 1.15, false],
        titleLarge: [20, 500, 1.2, false],
        titleMedium: [18, 500, 1.25, false],
        bodyLarge: [16, 400, 1.4, false],
        bodyMedium: [14, 400, 1.4, true],
        bodySmall: [12, 400, 1.3, false],
        label: [14, 500, 1.0, false]
    })[textStyle]
    font.family: sorvil.theme.fontFamily
    font.pixelSize: look[0]
    font.weight: look[1]
    lineHeight: look[2]
    lineHeightMode: Text.ProportionalHeight
    color: look[3] ? sorvil.theme.textMuted : sorvil.theme.text
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignLeft
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
