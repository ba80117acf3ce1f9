import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// "What to blur": the two kinds, the strictness and the full-screen cover when the blur cannot
// keep up. None of them depends on the blur's main switch.
SectionCard {
    id: card
    objectName: "blur_card"
    // The page's setter: a setting key and its new value.
    property var setter: function(key, value) {}
    title: blur.t.blurWhatTitle
    BlurModel { id: blur; app: sorvil }

    Item { implicitHeight: 6 }
    SettingSwitch {
        key: "blur_women"
        testId: "switch_blur_women"
        title: blur.t.blurWomenTitle
        subtitle: blur.t.blurWomenBody
        value: blur.women
        handler: function(v) { card.setter("blur_women", v) }
    }
    SettingSwitch {
        key: "blur_nudity"
        testId: "switch_blur_nudity"
        title: blur.t.blurNudityTitle
        subtitle: blur.t.blurNudityBody
        value: blur.nudity
        handler: function(v) { card.setter("blur_nudity", v) }
    }
    BlurStrictnessRow {
        label: blur.strictLabel
        current: blur.strictness
        options: blur.strictOptions
        t: blur.t
        change: function(level) { card.setter("blur_strictness", level) }
    }
    SettingSwitch {
        key: "blur_fail"
        testId: "switch_blur_fail"
        title: blur.t.blurFailTitle
        subtitle: blur.failSubtitle
        value: blur.failValue
        handler: blur.failEnabled ? function(v) { card.setter("blur_fail_cover", v) } : null
    }
    StatusText {
        visible: blur.showFailNote
        Layout.fillWidth: true
        explicitColor: sorvil.theme.accent
        text: blur.t.blurFailOldAndroid
    }
}
