/*
 * Works out what the keep-singing switch shows and republishes it when the app, its state or its
 * language changes. SingingOptionModel::refresh passes the app's texts and current state to
 * singingOptionView and stores the result in view_, which the property getters read.
 */
#include "features/singing/singing_option.h"

#include <string_view>

namespace sorvil {

namespace {
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
}  // namespace

SingingOptionView singingOptionView(const Texts& texts, const AppState& s) {
    SingingOptionView v;
    if (!s.settings().keepSinging) return v;
    const auto& t = texts.catalogue();
    // Only exactly true counts: a missing map or key, or another value, means no voice model.
    const ValueMap singing = s.feature(QStringLiteral("singing"));
    const Value* available_ = singing.find(QStringLiteral("available"));
    const bool available = available_ && available_->isTrue();
    v.visible = true;
    v.title = q(t.singingKeepTitle());
    v.subtitle = available ? q(t.singingKeepBody()) : q(t.singingKeepNoModel());
    v.warn = !available;
    return v;
}

SingingOptionModel::SingingOptionModel(QObject* parent) : QObject(parent) {}

void SingingOptionModel::setApp(SorvilApp* app) {
    if (app == app_) return;
    // Cut the old app's connections first, or its signals would go on calling refresh() after the
    // switch.
    if (app_) disconnect(app_, nullptr, this, nullptr);
    app_ = app;
    if (app_) {
        connect(app_, &SorvilApp::stateChanged, this, &SingingOptionModel::refresh);
        connect(app_, &SorvilApp::languageChanged, this, &SingingOptionModel::refresh);
    }
    emit appChanged();
    refresh();
}

void SingingOptionModel::refresh() {
    const AppStatePtr s = app_ ? app_->state() : nullptr;
    // With no app or no state, the default view hides the option.
    view_ = s ? singingOptionView(app_->texts(), *s) : SingingOptionView{};
    emit refreshed();
}

}  // namespace sorvil
