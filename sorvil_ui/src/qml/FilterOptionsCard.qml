import QtQuick
import QtQuick.Layouts

SectionCard {
    id: card
    property var home
    objectName: "filter_options"
    title: sorvil.texts.get("filterOptionsTitle")
    Item { implicitHeight: 6 }
    Repeater {
        model: card.home.filterOptions
        SettingSwitch {
            title: modelData.title
            subtitle: modelData.subtitle
            warn: modelData.warn
            value: modelData.value
            testId: modelData.testId
            key: modelData.key
            handler: function(v) { card.home.setSwitch(modelData.key, v) }
        }
    }
    // The keep-singing switch comes last; its own card logic lives elsewhere.
    Item { objectName: "singing_option_place"; Layout.fillWidth: true; implicitHeight: 0 }
}
