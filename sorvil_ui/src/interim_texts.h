/*
 * Supplies the English wording the user reads, one accessor per message. Nothing is stored or
 * looked up: an accessor returns fixed wording, except the six near the end that insert a value
 * passed by the caller. Choosing the right message is left to the caller, since several situations
 * have separate phone and desktop wordings and no accessor checks the platform. Some sentences
 * quote the label of a button or page, so rewording one accessor can leave another pointing at
 * something the user cannot find.
 */
#pragma once

// TEMPORARY: English texts of the keys the shell uses, until the message catalogue library is
// merged. The accessors carry the catalogue's names so that the switch is one line in
// texts_source.h.

#include <QString>

namespace sorvil {

// Holds no state, so every instance gives the same answers. QStringLiteral lays the characters out
// at compile time, so the fixed texts are returned without copying them. Curly quotes and ellipses
// appear in the texts, so the compiler has to read this file as UTF-8.
class InterimTexts {
  public:
    QString appName() const { return QStringLiteral("Sorvil"); }
    QString autostartBody() const {
        return QStringLiteral("Filter the sound as soon as you log in.");
    }
    QString autostartTitle() const { return QStringLiteral("Start at login"); }
    QString change() const { return QStringLiteral("Change"); }
    QString copied() const { return QStringLiteral("Copied"); }
    QString copy() const { return QStringLiteral("Copy"); }
    QString desktopPreview() const {
        return QStringLiteral(
            "Preview: the filter engine is not connected on this computer yet. The button only "
            "shows how the app will work.");
    }
    QString diagButton() const { return QStringLiteral("Problem? Diagnostics report"); }
    // The phone wording offers sharing as well as copying; the desktop one below mentions copying
    // only, in line with HomeModel::shareReport being for the phone.
    QString diagNote() const {
        return QStringLiteral(
            "What Sorvil sees on this phone. Copy it or share it with whoever helps you. Sorvil "
            "does not send it by itself: you choose who gets it.");
    }
    QString diagNoteDesktop() const {
        return QStringLiteral(
            "What Sorvil sees on this computer. Copy it and give it to whoever helps you. Sorvil "
            "does not send it by itself: you choose who gets it.");
    }
    QString diagTitle() const { return QStringLiteral("Diagnostics report"); }
    QString engineDetectorFailed() const {
        return QStringLiteral(
            "The women's singing detector did not load, so voices are muted while that option is "
            "on.");
    }
    // The user can lift this block, so the text gives the steps. The policy text below gives none,
    // because that choice lies with an administrator.
    QString engineErrorAutostartBlocked() const {
        return QStringLiteral(
            "Windows is not letting Sorvil start at login. Turn Sorvil on in Settings › Apps › "
            "Startup, then turn this on again.");
    }
    QString engineErrorAutostartPolicy() const {
        return QStringLiteral(
            "This computer's settings, chosen by its administrator, do not let Sorvil start at "
            "login.");
    }
    QString engineErrorNoOutput() const {
        return QStringLiteral("No speakers or headphones found.");
    }
    // Blames missing tools, whereas engineErrorNoSoundServer blames a server that is not running.
    // The two stay apart because one is cured by installing something and the other by starting
    // it.
    QString engineErrorNoPactl() const {
        return QStringLiteral(
            "Sound tools not found (pactl). Sorvil needs PulseAudio, or PipeWire with "
            "pipewire-pulse.");
    }
    QString engineErrorNoSoundServer() const {
        return QStringLiteral("The sound server is not running (PulseAudio or PipeWire).");
    }
    QString engineErrorNoSystemd() const {
        return QStringLiteral(
            "This system has no systemd user session, which runs the filter in the background.");
    }
    QString filterOptionsTitle() const { return QStringLiteral("Filter options"); }
    QString genderMan() const { return QStringLiteral("A man"); }
    QString genderWoman() const { return QStringLiteral("A woman"); }
    QString guideClose() const { return QStringLiteral("Close"); }
    QString languageTitle() const { return QStringLiteral("Language"); }
    QString licences() const { return QStringLiteral("Open-source licences"); }
    QString linkEntryBody() const {
        return QStringLiteral(
            "Paste a YouTube, TikTok or Instagram link to watch it or save it without music.");
    }
    QString linkEntryTitle() const { return QStringLiteral("Open a link"); }
    QString linkOpen() const { return QStringLiteral("Open"); }
    QString linkShare() const { return QStringLiteral("Share"); }
    QString navFilter() const { return QStringLiteral("Filter"); }
    QString navLinks() const { return QStringLiteral("Links"); }
    QString navScreen() const { return QStringLiteral("Screen"); }
    QString navSettings() const { return QStringLiteral("Settings"); }
    QString navSetup() const { return QStringLiteral("Setup"); }
    QString notifStoppedText() const {
        return QStringLiteral("The sound is not filtered any more. Tap to start again.");
    }
    QString notifStoppedTitle() const { return QStringLiteral("Sorvil stopped"); }
    // Makes the same promise as the desktop text below, only the device differs; a change to what
    // is kept or removed belongs in both.
    QString onboardBody() const {
        return QStringLiteral(
            "Sorvil removes musical instruments from the sound of the apps on this phone. Speech "
            "and Quran recitation are kept. Singing voices are removed too.");
    }
    QString onboardBodyDesktop() const {
        return QStringLiteral(
            "Sorvil removes musical instruments from the sound of the apps on this computer. "
            "Speech and Quran recitation are kept. Singing voices are removed too.");
    }
    QString onboardQuestion() const { return QStringLiteral("I am"); }
    QString onboardTitle() const { return QStringLiteral("Welcome"); }
    QString onboardWhy() const {
        return QStringLiteral(
            "This only decides which optional settings you see. For example, “Mute women's "
            "singing” is offered only to men. You can change it later.");
    }
    QString playerBody() const {
        return QStringLiteral(
            "Share a video to Sorvil (or use “Open with”) to watch it filtered, with sound and "
            "picture in sync, without the live filter's delay.");
    }
    QString playerTitle() const { return QStringLiteral("Videos with sound and picture in sync"); }
    // Names the action a press would perform, not the current state: the stop text belongs to a
    // button that is on.
    QString powerStartCd() const { return QStringLiteral("Start filtering"); }
    QString powerStopCd() const { return QStringLiteral("Stop filtering"); }
    QString protectHeldBack() const {
        return QStringLiteral(
            "Not now: your protection settings make this change wait, or ask for the PIN.");
    }
    // stateSilenced and settingHoldSilenceBody tell the user to use Stop to hear apps again, so
    // this label has to keep that word.
    QString releaseSilence() const { return QStringLiteral("Stop: hear apps unfiltered"); }
    QString sendToSupport() const { return QStringLiteral("Send to Sorvil"); }
    // Applies after filtering has ended on its own. settingSilenceBody is about apps that do not
    // let their sound be filtered, so the two settings are not interchangeable. The one-time setup
    // is mentioned here but not in the desktop text.
    QString settingHoldSilenceBody() const {
        return QStringLiteral(
            "Recommended. If Android ends filtering (not you), other apps stay silent until you "
            "start again or tap Stop, instead of playing music unfiltered. Needs the one-time "
            "setup.");
    }
    QString settingHoldSilenceBodyDesktop() const {
        return QStringLiteral(
            "Recommended. If filtering stops by itself (an error, not you), other apps stay silent "
            "until you start again or press Stop, instead of playing music unfiltered.");
    }
    QString settingHoldSilenceTitle() const {
        return QStringLiteral("Keep apps silent if filtering stops by itself");
    }
    QString settingSilenceBody() const {
        return QStringLiteral(
            "Recommended. Some apps do not allow their sound to be filtered; this mutes them "
            "instead of letting music through.");
    }
    QString settingSilenceTitle() const {
        return QStringLiteral("Silence apps that block filtering");
    }
    QString settingSingingBody() const {
        return QStringLiteral(
            "For example, a song sung by a woman is muted, but a woman giving a talk is still "
            "heard.");
    }
    // Differs from engineDetectorFailed: there the detector did not load, here the version has
    // none, so starting again cannot bring it back.
    QString settingSingingNoModel() const {
        return QStringLiteral(
            "This version has no singing detector, so all voices are muted while this is on.");
    }
    QString settingSingingTitle() const { return QStringLiteral("Mute women's singing"); }
    // Both stereo bodies say that a slow device falls back to mono by itself, so a switch that is
    // on does not prove that the output is stereo.
    QString settingStereoBody() const {
        return QStringLiteral(
            "Off: mono, which uses about half the battery and keeps up on more phones. On: keeps "
            "the left and right sides apart. If the phone is too slow for stereo, it still "
            "switches to mono by itself.");
    }
    QString settingStereoBodyDesktop() const {
        return QStringLiteral(
            "Off: mono, which uses less of the computer. On: keeps the left and right sides apart. "
            "If the computer is too slow for stereo, it switches to mono by itself.");
    }
    QString settingStereoTitle() const { return QStringLiteral("Stereo sound"); }
    QString settingsGeneralTitle() const { return QStringLiteral("General"); }
    QString setupDoneBody() const {
        return QStringLiteral(
            "Sorvil can silence the original sound of other apps. Do it again only if something "
            "changed (the setup was undone, or Sorvil says it is missing).");
    }
    QString setupDoneTitle() const { return QStringLiteral("Setup done"); }
    QString setupOtherWays() const { return QStringLiteral("Other ways: Shizuku or a computer"); }
    QString setupRedo() const { return QStringLiteral("Show the setup again"); }
    QString simpleOnDetail() const {
        return QStringLiteral("Simple mode (test): media sound is muted while Sorvil filters.");
    }
    // Android puts capture of other apps' sound behind the microphone permission, so the text
    // gives the reason for a request that would otherwise look odd.
    QString stateCaptureDenied() const {
        return QStringLiteral("The microphone permission is needed to receive other apps' sound.");
    }
    QString stateCaptureFailed() const {
        return QStringLiteral(
            "Android did not give Sorvil the sound of other apps. Tap the button to start again.");
    }
    QString stateModelFailed() const {
        return QStringLiteral(
            "The filter could not load, so the sound is muted instead of playing unfiltered.");
    }
    QString stateOffDetail() const { return QStringLiteral("Press the button to start."); }
    QString stateOffTitle() const { return QStringLiteral("Filtering is off"); }
    QString stateOnDetailNoDelay() const {
        return QStringLiteral("Filtering the sound of your apps.");
    }
    // One of three texts for music that is still heard, each with its own remedy: restart the
    // helper here, stop and start filtering in stateOnMuteFailing, finish the setup in
    // stateOnNotMuted. Mixing them up sends the user to the wrong steps.
    QString stateOnHelperMissing() const {
        return QStringLiteral(
            "The original sound is not silenced, so you hear the music together with the filtered "
            "sound: Sorvil’s helper is stopped. Connect to Wi-Fi, turn on Wireless debugging, then "
            "tap “Start Sorvil’s helper”.");
    }
    QString stateOnMuteFailing() const {
        return QStringLiteral(
            "Sorvil cannot silence the original sound of the app playing now, so the music may "
            "still be heard. Stop and start filtering. If it stays, send the diagnostics report "
            "(Settings).");
    }
    QString stateOnNotMuted() const {
        return QStringLiteral(
            "The original sound is not silenced yet, so you hear the music together with the "
            "filtered sound. Finish the one-time setup on the Setup page.");
    }
    QString stateOnTitle() const { return QStringLiteral("Filtering is on"); }
    // Unlike stateOffDetail, which offers only the start, this text offers two ways out, because
    // apps stay muted until the user picks one.
    QString stateSilenced() const {
        return QStringLiteral(
            "Filtering stopped: other apps are silenced. Press the button to start again, or Stop "
            "to hear them unfiltered.");
    }
    QString stateSilencedTitle() const { return QStringLiteral("Filtering stopped"); }
    QString stateStarting() const { return QStringLiteral("Starting…"); }
    QString stateStoppedBySystem() const {
        return QStringLiteral("Android stopped filtering. Press the button to start again.");
    }
    // Sends the user to “Open a link” on the Links page, the labels from linkEntryTitle and
    // navLinks. stateTooSlowNoLinks leaves that advice out, for a home screen without the page.
    QString stateTooSlow() const {
        return QStringLiteral(
            "This phone is too slow to filter live sound, so the sound cuts. “Open a link” on the "
            "Links page still works: it filters the video before playing it.");
    }
    QString stateTooSlowNoLinks() const {
        return QStringLiteral("This phone is too slow to filter live sound, so the sound cuts.");
    }
    QString tagline() const {
        return QStringLiteral(
            "Removes musical instruments from the sound of your apps and keeps speech and "
            "recitation.");
    }
    // arg replaces the marker in one pass, so a detail that itself contains “%1” is shown as it
    // stands. An empty detail leaves the sentence ending after the colon.
    QString actionFailed(const QString& detail) const {
        return QStringLiteral("That did not work: %1").arg(detail);
    }
    // The details start on a line of their own, so output of several lines stays readable; the
    // view that shows this text has to keep line breaks.
    QString engineErrorInstallFailed(const QString& details) const {
        return QStringLiteral("Could not install the filter. Details:\n%1").arg(details);
    }
    QString engineErrorServiceFailed(const QString& details) const {
        return QStringLiteral("The filter stopped with an error. Details:\n%1").arg(details);
    }
    QString engineErrorStartFailed(const QString& details) const {
        return QStringLiteral("The filter did not start. Details:\n%1").arg(details);
    }
    // The caller passes the language's name ready to show: “English” gives “Language: English”.
    QString settingLanguageTitle(const QString& name) const {
        return QStringLiteral("Language: %1").arg(name);
    }
    // latency is in milliseconds and goes in as plain digits without grouping, so 1500 reads
    // “about 1500 ms late”. When there is no figure to give, stateOnDetailNoDelay has the sentence
    // without one.
    QString stateOnDetail(int latency) const {
        return QStringLiteral(
                   "Filtering the sound of your apps. It comes about %1 ms late (1000 ms is one "
                   "second).")
            .arg(latency);
    }
};

}  // namespace sorvil
