/*
 * Wraps one language's message catalogue so that the shell can read it as QString. Each accessor
 * calls the catalogue method of the same name and passes the result through q, which decodes UTF-8
 * into a string of its own. Messages with a text argument make the opposite conversion first, from
 * QString to UTF-8 bytes that the catalogue reads through a view. The wrapper stores no converted
 * text, so each call converts afresh, and callers that need a message repeatedly can keep the
 * returned QString.
 */
#pragma once

#include <QString>

#include <sorvil/l10n/app_localizations.h>
#include <memory>

namespace sorvil {

// The message catalogue of one language with the accessors the shell uses, giving QString.
class CatalogueTexts {
  public:
    // Takes ownership of the catalogue, which must not be null: every accessor dereferences it
    // without a check. Explicit, so a catalogue pointer never turns into a CatalogueTexts by
    // accident in a function call.
    explicit CatalogueTexts(std::unique_ptr<l10n::AppLocalizations> catalogue)
        : c_(std::move(catalogue)) {}
    // Gives direct access for messages that have no accessor here. The reference is borrowed and
    // must not be used after the object owning the catalogue has gone; results read this way are
    // not converted to QString.
    const l10n::AppLocalizations& catalogue() const { return *c_; }

    // The accessors without arguments all have this shape. To add one, forward to the catalogue
    // method and wrap the call in q within the same expression, so that a temporary string
    // returned by the catalogue would still be alive while q copies it.
    QString appName() const { return q(c_->appName()); }
    QString autostartBody() const { return q(c_->autostartBody()); }
    QString autostartTitle() const { return q(c_->autostartTitle()); }
    QString change() const { return q(c_->change()); }
    QString copied() const { return q(c_->copied()); }
    QString copy() const { return q(c_->copy()); }
    QString desktopPreview() const { return q(c_->desktopPreview()); }
    QString diagButton() const { return q(c_->diagButton()); }
    QString diagNote() const { return q(c_->diagNote()); }
    QString diagNoteDesktop() const { return q(c_->diagNoteDesktop()); }
    QString diagTitle() const { return q(c_->diagTitle()); }
    QString engineDetectorFailed() const { return q(c_->engineDetectorFailed()); }
    QString engineErrorAutostartBlocked() const { return q(c_->engineErrorAutostartBlocked()); }
    QString engineErrorAutostartPolicy() const { return q(c_->engineErrorAutostartPolicy()); }
    QString engineErrorNoOutput() const { return q(c_->engineErrorNoOutput()); }
    QString engineErrorNoPactl() const { return q(c_->engineErrorNoPactl()); }
    QString engineErrorNoSoundServer() const { return q(c_->engineErrorNoSoundServer()); }
    QString engineErrorNoSystemd() const { return q(c_->engineErrorNoSystemd()); }
    QString filterOptionsTitle() const { return q(c_->filterOptionsTitle()); }
    QString genderMan() const { return q(c_->genderMan()); }
    QString genderWoman() const { return q(c_->genderWoman()); }
    QString guideClose() const { return q(c_->guideClose()); }
    QString languageTitle() const { return q(c_->languageTitle()); }
    QString licences() const { return q(c_->licences()); }
    QString linkEntryBody() const { return q(c_->linkEntryBody()); }
    QString linkEntryTitle() const { return q(c_->linkEntryTitle()); }
    QString linkOpen() const { return q(c_->linkOpen()); }
    QString linkShare() const { return q(c_->linkShare()); }
    QString navFilter() const { return q(c_->navFilter()); }
    QString navLinks() const { return q(c_->navLinks()); }
    QString navScreen() const { return q(c_->navScreen()); }
    QString navSettings() const { return q(c_->navSettings()); }
    QString navSetup() const { return q(c_->navSetup()); }
    QString notifStoppedText() const { return q(c_->notifStoppedText()); }
    QString notifStoppedTitle() const { return q(c_->notifStoppedTitle()); }
    QString onboardBody() const { return q(c_->onboardBody()); }
    QString onboardBodyDesktop() const { return q(c_->onboardBodyDesktop()); }
    QString onboardQuestion() const { return q(c_->onboardQuestion()); }
    QString onboardTitle() const { return q(c_->onboardTitle()); }
    QString onboardWhy() const { return q(c_->onboardWhy()); }
    QString playerBody() const { return q(c_->playerBody()); }
    QString playerTitle() const { return q(c_->playerTitle()); }
    QString powerStartCd() const { return q(c_->powerStartCd()); }
    QString powerStopCd() const { return q(c_->powerStopCd()); }
    QString protectHeldBack() const { return q(c_->protectHeldBack()); }
    QString releaseSilence() const { return q(c_->releaseSilence()); }
    QString sendToSupport() const { return q(c_->sendToSupport()); }
    QString settingHoldSilenceBody() const { return q(c_->settingHoldSilenceBody()); }
    QString settingHoldSilenceBodyDesktop() const { return q(c_->settingHoldSilenceBodyDesktop()); }
    QString settingHoldSilenceTitle() const { return q(c_->settingHoldSilenceTitle()); }
    QString settingSilenceBody() const { return q(c_->settingSilenceBody()); }
    QString settingSilenceTitle() const { return q(c_->settingSilenceTitle()); }
    QString settingSingingBody() const { return q(c_->settingSingingBody()); }
    QString settingSingingNoModel() const { return q(c_->settingSingingNoModel()); }
    QString settingSingingTitle() const { return q(c_->settingSingingTitle()); }
    QString settingStereoBody() const { return q(c_->settingStereoBody()); }
    QString settingStereoBodyDesktop() const { return q(c_->settingStereoBodyDesktop()); }
    QString settingStereoTitle() const { return q(c_->settingStereoTitle()); }
    QString settingsGeneralTitle() const { return q(c_->settingsGeneralTitle()); }
    QString setupDoneBody() const { return q(c_->setupDoneBody()); }
    QString setupDoneTitle() const { return q(c_->setupDoneTitle()); }
    QString setupOtherWays() const { return q(c_->setupOtherWays()); }
    QString setupRedo() const { return q(c_->setupRedo()); }
    QString simpleOnDetail() const { return q(c_->simpleOnDetail()); }
    QString stateCaptureDenied() const { return q(c_->stateCaptureDenied()); }
    QString stateCaptureFailed() const { return q(c_->stateCaptureFailed()); }
    QString stateModelFailed() const { return q(c_->stateModelFailed()); }
    QString stateOffDetail() const { return q(c_->stateOffDetail()); }
    QString stateOffTitle() const { return q(c_->stateOffTitle()); }
    QString stateOnDetailNoDelay() const { return q(c_->stateOnDetailNoDelay()); }
    QString stateOnHelperMissing() const { return q(c_->stateOnHelperMissing()); }
    QString stateOnMuteFailing() const { return q(c_->stateOnMuteFailing()); }
    QString stateOnNotMuted() const { return q(c_->stateOnNotMuted()); }
    QString stateOnTitle() const { return q(c_->stateOnTitle()); }
    QString stateSilenced() const { return q(c_->stateSilenced()); }
    QString stateSilencedTitle() const { return q(c_->stateSilencedTitle()); }
    QString stateStarting() const { return q(c_->stateStarting()); }
    QString stateStoppedBySystem() const { return q(c_->stateStoppedBySystem()); }
    QString stateTooSlow() const { return q(c_->stateTooSlow()); }
    QString stateTooSlowNoLinks() const { return q(c_->stateTooSlowNoLinks()); }
    QString tagline() const { return q(c_->tagline()); }
    // Puts the caller's text into the message. The view only borrows the bytes of u, so u is a
    // named local that lives until q has copied the finished message. The length has to come from
    // u and not from v, because QString counts UTF-16 units and the catalogue expects bytes: "é"
    // has size 1 in v but 2 in u, and the shorter length would cut the character in half.
    QString actionFailed(const QString& v) const {
        const QByteArray u = v.toUtf8();
        return q(c_->actionFailed(std::string_view(u.constData(), std::size_t(u.size()))));
    }
    // Same conversion as actionFailed. An empty argument is passed on as a view of length 0, so
    // the message is still produced, just with nothing in the argument's place.
    QString engineErrorInstallFailed(const QString& v) const {
        const QByteArray u = v.toUtf8();
        return q(
            c_->engineErrorInstallFailed(std::string_view(u.constData(), std::size_t(u.size()))));
    }
    QString engineErrorServiceFailed(const QString& v) const {
        const QByteArray u = v.toUtf8();
        return q(
            c_->engineErrorServiceFailed(std::string_view(u.constData(), std::size_t(u.size()))));
    }
    QString engineErrorStartFailed(const QString& v) const {
        const QByteArray u = v.toUtf8();
        return q(
            c_->engineErrorStartFailed(std::string_view(u.constData(), std::size_t(u.size()))));
    }
    // The argument may be in any script, for instance a language's own name in Arabic letters,
    // since UTF-8 carries all of Unicode.
    QString settingLanguageTitle(const QString& v) const {
        const QByteArray u = v.toUtf8();
        return q(c_->settingLanguageTitle(std::string_view(u.constData(), std::size_t(u.size()))));
    }
    // The number is widened from int to the 64-bit type given to the catalogue, which keeps every
    // value, negative ones included.
    QString stateOnDetail(int v) const { return q(c_->stateOnDetail(std::int64_t(v))); }

  private:
    // Copies the text, so the QString stays valid after the view's source has gone. The size is
    // passed explicitly because a string_view need not end in a zero byte; without it fromUtf8
    // would read on until it found one. An empty view gives an empty QString.
    static QString q(std::string_view s) {
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }

    // Sole owner of the catalogue, which makes this class movable but not copyable. A moved-from
    // object holds null here, and its accessors must not be called.
    std::unique_ptr<l10n::AppLocalizations> c_;
};

}  // namespace sorvil
