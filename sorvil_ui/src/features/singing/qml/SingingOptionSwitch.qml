import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// Shown only while singing voices are kept; its one change turns that off.
Item {
    id: box
    property var home
    objectName: "singing_option"
    Layout.fillWidth: true
    implicitHeight: singing.visible ? row.implicitHeight : 0
    visible: singing.visible
    SingingOptionModel { id: singing; app: sorvil }
    ColumnLayout {
        width: parent.width
        spacing: 0
        SettingSwitch {
            id: row
            key: "keep_singing"
            testId: "switch_keep_singing"
            title: singing.title
            subtitle: singing.subtitle
            warn: singing.warn
            value: true
            handler: function(v) { box.home.setSwitch("keep_singing", v) }
        }
    }
}
