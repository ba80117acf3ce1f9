import QtQuick
import QtQuick.Layouts

// How sure the blur must be before it covers: the current level, its Change button and a help
// line. The chooser calls `change` with 0, 1 or 2; closing it without a choice changes nothing.
ColumnLayout {
    id: row
    property string label
    property int current: 0
    property var options: []
    property var change: function(level) {}
    // The texts of the row: "change", "blurStrictTitle", "blurStrictHelp".
    property var t: ({})
    Layout.fillWidth: true
    spacing: 0
    ValueRow {
        key: "blur_strict"
        Layout.fillWidth: true
        labelText: row.label
        actionText: row.t.change || ""
        onPressed: chooser.ask(row.t.blurStrictTitle, row.options, row.current,
                               function(i) { if (i >= 0) row.change(i) })
    }
    SText {
        Layout.fillWidth: true
        Layout.bottomMargin: 6
        textStyle: "bodyMedium"
        color: sorvil.theme.textMuted
        text: row.t.blurStrictHelp
    }
    ChooseOneDialog { id: chooser; objectName: "choose_blur_strict" }
}
