import QtQuick

// chooseLanguage: the 18 own-language names, the current one marked; a different choice asks
// the backend for it.
ChooseOneDialog {
    id: lang
    property var view: null
    objectName: "choose_language"
    function choose() {
        ask(sorvil.texts.get("languageTitle"), sorvil.languageNames, sorvil.languageIndex,
            function(i) { if (i >= 0) sorvil.pickLanguage(i, lang.view) })
    }
}
