import QtQuick
import QtQuick.Layouts

PageColumn {
    id: page
    property var home
    objectName: "page_filter"
    AppHeader {}
    // The move card's place.
    UpdateCard { kind: "move" }
    PowerSection { home: page.home }
    FilterOptionsCard { home: page.home }
    // The list of apps heard unfiltered goes here.
    Item { objectName: "filter_apps_place"; Layout.fillWidth: true; implicitHeight: 0 }
}
