import QtQuick
import QtQuick.Layouts

SectionCard {
    id: card
    property var home
    objectName: "general_settings"
    title: sorvil.texts.get("settingsGeneralTitle")
    Item { implicitHeight: 8 }
    SettingSwitch {
        visible: card.home.showAutostart
        key: "autostart"
        testId: "switch_autostart"
        title: sorvil.texts.get("autostartTitle")
        subtitle: sorvil.texts.get("autostartBody")
        value: card.home.autostart
        handler: function(v) { card.home.setAutostart(v) }
    }
    ValueRow {
        key: "gender_change"
        labelText: card.home.genderLabel
        actionText: sorvil.texts.get("change")
        onPressed: genderDialog.ask(sorvil.texts.get("onboardQuestion"),
                                    [sorvil.texts.get("genderMan"), sorvil.texts.get("genderWoman")],
                                    card.home.genderIndex,
                                    function(i) { card.home.pickGender(i) })
    }
    ValueRow {
        key: "language_change"
        labelText: card.home.languageLabel
        actionText: sorvil.texts.get("change")
        onPressed: languageDialog.choose()
    }
    ChooseOneDialog { id: genderDialog; objectName: "choose_gender" }
    LanguageDialog { id: languageDialog; view: card.home }
}
