import QtQuick
import QtQuick.Layouts

SectionCard {
    id: card
    property var home
    objectName: "filter_options"
    title: sorvil.texts.get("filterOptionsTitle")
    Item { implicitHeight: 6 }
    // Keyed by the rows' settings: a new state with other values updates the rows in place
    // (their switches slide) instead of building them anew.
    Repeater {
        model: card.home.filterOptions.map(function(r) { return r.key })
        SettingSwitch {
            readonly property var row: card.home.filterOptions[index] || ({})
            title: row.title || ""
            subtitle: row.subtitle || ""
            warn: !!row.warn
            value: !!row.value
            testId: row.testId || ""
            key: modelData
            handler: function(v) { card.home.setSwitch(modelData, v) }
        }
    }
    // The keep-singing switch comes last.
    SingingOptionSwitch { home: card.home }
}
