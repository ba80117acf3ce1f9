import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// The apps heard unfiltered (no filter and no silence), last on the filter page, then the
// notes card for the sound filter.
ColumnLayout {
    objectName: "filter_apps_card"
    Layout.fillWidth: true
    spacing: 0
    FixAppsModel { id: apps; app: sorvil; settingKey: "filter_off_apps" }
    SectionCard {
        objectName: "fix_filter_apps"
        visible: apps.shown
        title: apps.t.title || ""
        body: apps.t.body || ""
        FixAppList { model: apps }
    }
    FixNotesCard { where: "filter" }
}
