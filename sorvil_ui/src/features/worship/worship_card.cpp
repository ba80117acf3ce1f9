/*
 * Builds the rows of the prayer-times card and runs the flows behind its buttons and switches.
 * worshipCardView and its helpers turn the service's info, the settings and a marker into rows;
 * WorshipCardModel::refresh stores them in view_. A row's action comes back through press() or
 * toggle(), which start a coroutine with run(). The flows show dialogs through dialogs_, ask for
 * permissions, and write settings or call the service; the rows then change with the next state. A
 * refused permission is remembered in marker_, so that the card can offer another try.
 */
#include "features/worship/worship_card.h"

#include <QTimer>

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "features/worship/worship_ask.h"

namespace sorvil {

namespace {

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string u(const QString& s) {
    return s.toStdString();
}

// The log row takes at most this many entries from the front of the log.
constexpr int kSmsLogShown = 10;

// A message with a button beside it; action is a name that press() knows, such as "allow_dnd".
WorshipRow line(QString key, QString text, QString button, QString action, bool warn) {
    WorshipRow r;
    r.kind = QStringLiteral("line");
    r.key = std::move(key);
    r.text = std::move(text);
    r.button = std::move(button);
    r.action = std::move(action);
    r.warn = warn;
    return r;
}

WorshipRow valueRow(QString key, QString text, QString button, QString action) {
    WorshipRow r;
    r.kind = QStringLiteral("value");
    r.key = std::move(key);
    r.text = std::move(text);
    r.button = std::move(button);
    r.action = std::move(action);
    return r;
}

WorshipRow status(QString key, QString text, bool warn) {
    WorshipRow r;
    r.kind = QStringLiteral("status");
    r.key = std::move(key);
    r.text = std::move(text);
    r.warn = warn;
    return r;
}

// Here the action goes to toggle(), not press(): it is "silent", "mute" or "sms".
WorshipRow switchRow(QString key, QString testId, QString title, QString subtitle, bool value,
                     bool enabled, QString action) {
    WorshipRow r;
    r.kind = QStringLiteral("switch");
    r.key = std::move(key);
    r.testId = std::move(testId);
    r.text = std::move(title);
    r.subtitle = std::move(subtitle);
    r.value = value;
    r.enabled = enabled;
    r.action = std::move(action);
    return r;
}

// Every kind of row gets the same set of keys; fields that a kind does not use carry their
// defaults.
QVariantMap toVariant(const WorshipRow& r) {
    return {{"kind", r.kind},         {"key", r.key},       {"testId", r.testId}, {"text", r.text},
            {"subtitle", r.subtitle}, {"button", r.button}, {"action", r.action}, {"warn", r.warn},
            {"enabled", r.enabled},   {"value", r.value},   {"names", r.names},   {"hms", r.hms}};
}

QVariantList toVariant(const std::vector<WorshipRow>& rows) {
    QVariantList out;
    for (const WorshipRow& r : rows)
        out << toVariant(r);
    return out;
}

}  // namespace

// ---- what the card shows ----

WorshipCardView worshipCardView(const Texts& texts, const WorshipInfo& info,
                                const SorvilSettings& s, const QString& marker) {
    const auto& t = texts.catalogue();
    WorshipCardView v;
    // Without support the card stays hidden and has no rows at all.
    if (!info.supported()) return v;
    v.visible = true;
    v.title = q(t.worshipTitle());
    v.body = q(t.worshipBody());
    const bool silentOn = s.prayerSilent;
    const bool muteOn = s.prayerAdhanMute;
    const bool anyOn = silentOn || muteOn;
    // A stored setting alone is not enough: where SMS is not supported, a switch left on must not
    // call for exact alarms below.
    const bool smsOn = s.prayerSmsReply && info.smsSupported();
    // A place can be set and still not be valid. The place row needs only a set place, while the
    // method, the Asr rule and the times need a valid one.
    const bool valid = info.placeValid();
    auto& rows = v.rows;

    const auto label = info.placeLabel();
    QString place;
    if (!info.placeSet() || !label) {
        place = q(t.worshipPlaceNone());
    } else {
        // For a place known only by what it is near, the row says so in place of the plain label.
        const auto near = info.placeNear();
        const QString shown = near ? q(t.worshipPlaceNear(u(*near))) : *label;
        place = q(t.worshipPlace(u(shown)));
    }
    rows.push_back(valueRow("worship_place", place,
                            info.placeSet() ? q(t.change()) : q(t.worshipChoose()), "place"));
    // Offered only until a place is set; after that the place row's button leads to the same
    // choice.
    if (!info.placeSet()) {
        WorshipRow r;
        r.kind = "button";
        r.key = "worship_use_location";
        r.text = q(t.worshipUseLocation());
        r.action = "locate";
        rows.push_back(r);
    }
    if (info.placeSet() && !valid) rows.push_back(status("", q(t.worshipPlaceInvalid()), true));
    if (valid) {
        rows.push_back(valueRow("worship_method",
                                q(t.worshipMethod(u(worshipMethodName(texts, s.prayerMethod)))),
                                q(t.change()), "method"));
        // At most one small note is shown under the method, and the Habous note, which needs the
        // place's label, wins over the one about a suggested method.
        const bool habousNote = info.habous() && label.has_value();
        if (habousNote) {
            WorshipRow r;
            r.kind = "small";
            r.key = "worship_habous";
            r.text = q(t.worshipHabousNote(u(*label)));
            rows.push_back(r);
        } else if (info.suggestedMethod()) {
            WorshipRow r;
            r.kind = "small";
            r.text = q(t.worshipMethodNote());
            rows.push_back(r);
        }
        rows.push_back(valueRow("worship_asr",
                                q(t.worshipAsr(u(worshipAsrName(texts, s.prayerAsr)))),
                                q(t.change()), "asr"));
        // A valid place may still have no times, and then a line says so.
        const auto times = info.times();
        if (!times) {
            rows.push_back(status("", q(t.worshipNoTimes()), false));
        } else {
            WorshipRow r;
            r.kind = "times";
            r.key = "worship_times";
            r.text = q(t.worshipToday());
            for (const WorshipTime& time : *times) {
                // names and hms are filled together, so the same index in both belongs to one
                // prayer.
                r.names << worshipPrayerName(texts, time.name);
                r.hms << time.hm;
            }
            rows.push_back(r);
        }
    }
    // Turning the switch on needs a valid place, but one that is already on stays enabled, or the
    // user could not turn it off after the place became invalid. The mute and SMS switches follow
    // the same rule.
    rows.push_back(switchRow("worship_silent", "switch_worship_silent", q(t.worshipSilentTitle()),
                             q(t.worshipSilentBody()), silentOn, valid || silentOn, "silent"));
    if (silentOn)
        rows.push_back(valueRow("worship_silent_minutes",
                                q(t.worshipSilentMinutes(s.prayerSilentMinutes)), q(t.change()),
                                "silent_minutes"));
    rows.push_back(switchRow("worship_mute", "switch_worship_mute", q(t.worshipMuteTitle()),
                             q(t.worshipMuteBody()), muteOn, valid || muteOn, "mute"));
    if (muteOn)
        rows.push_back(valueRow("worship_mute_minutes",
                                q(t.worshipMuteMinutes(s.prayerAdhanMinutes)), q(t.change()),
                                "mute_minutes"));
    // This appears for a missing place and for an invalid one, which then has both this line and
    // the warning above.
    if (!valid) rows.push_back(status("", q(t.worshipNeedPlace()), false));
    // The marker says that the last try was refused. It counts only while the switch is off; with
    // the switch on, the line about missing access further down takes over.
    if (marker == QLatin1String("dnd") && !silentOn)
        rows.push_back(line("worship_missing", q(t.worshipMissingDnd()), q(t.worshipTryAgain()),
                            "silent_retry", true));
    // Both parts are needed: an end time above zero says that silence is running, and the clock
    // text says until when.
    if (const auto hm = info.silentUntilHm(); info.silentUntil() > 0 && hm)
        rows.push_back(
            line("", q(t.worshipSilentNow(u(*hm))), q(t.worshipEndSilent()), "end_silent", false));
    if (const auto hm = info.muteUntilHm(); info.muteUntil() > 0 && hm)
        rows.push_back(
            line("", q(t.worshipMutedNow(u(*hm))), q(t.worshipUnmute()), "unmute", false));
    // The next prayer is of interest only while silencing or muting is on; SMS replies alone do
    // not show it.
    if (const auto next = info.next(); anyOn && next)
        rows.push_back(status(
            "worship_next",
            q(t.worshipNext(u(worshipPrayerName(texts, next->prayer)), u(next->hm))), false));
    if (silentOn && !info.dndAccess())
        rows.push_back(
            line("worship_dnd", q(t.worshipDndNeeded()), q(t.worshipAllow()), "allow_dnd", true));
    // Exact alarms are needed by all three features, so SMS replies count here too, unlike for
    // notifications below.
    if ((anyOn || smsOn) && !info.exactAlarms())
        rows.push_back(line("worship_exact", q(t.worshipExactNeeded()), q(t.worshipAllow()),
                            "allow_exact", true));
    if (anyOn && !info.notifications())
        rows.push_back(line("worship_notifications", q(t.worshipNotificationsNeeded()),
                            q(t.worshipAllow()), "allow_notifications", false));

    v.smsShown = info.smsSupported();
    if (v.smsShown) {
        // marker_ is one text shared by all the switches, so only the values that belong to SMS
        // are passed on; "dnd" becomes empty here.
        const QString missing =
            marker == QLatin1String("phone") || marker == QLatin1String("sms") ? marker : QString();
        v.sms = worshipSmsRows(texts, info, s, missing);
    }
    v.tones = worshipToneRows(texts, info);
    return v;
}

// While replies are off there is only the switch, with a retry line after a refusal. While they
// are on, the delay, the text, any missing permission, the cost and the log follow.
std::vector<WorshipRow> worshipSmsRows(const Texts& texts, const WorshipInfo& info,
                                       const SorvilSettings& s, const QString& missing) {
    const auto& t = texts.catalogue();
    std::vector<WorshipRow> rows;
    const bool on = s.prayerSmsReply;
    rows.push_back(switchRow("worship_sms_switch", "switch_worship_sms", q(t.worshipSmsTitle()),
                             q(t.worshipSmsBody()), on, info.placeValid() || on, "sms"));
    // Once the switch is on, the check of the actual permissions below replaces the marker.
    if (!missing.isEmpty() && !on)
        rows.push_back(line("worship_sms_missing",
                            missing == QLatin1String("phone") ? q(t.worshipMissingPhone())
                                                              : q(t.worshipMissingSms()),
                            q(t.worshipTryAgain()), "sms_retry", true));
    if (!on) return rows;
    rows.push_back(valueRow("worship_sms_delay", q(t.worshipSmsDelay(s.prayerSmsDelaySeconds)),
                            q(t.change()), "sms_delay"));
    // An empty stored text stands for the default wording, so that is what the row shows.
    const QString text = s.prayerSmsText.isEmpty() ? q(t.worshipSmsDefault()) : s.prayerSmsText;
    rows.push_back(
        valueRow("worship_sms_text", q(t.worshipSmsText(u(text))), q(t.change()), "sms_text"));
    // With both permissions missing, the line names the phone one, which is also the first that
    // turnOnSms asks for.
    if (!(info.smsPhone() && info.smsSend()))
        rows.push_back(line("worship_sms_permission",
                            info.smsPhone() ? q(t.worshipMissingSms()) : q(t.worshipMissingPhone()),
                            q(t.worshipTryAgain()), "sms_retry", true));
    // The cost line is there whenever replies are on; roaming only changes its wording and makes
    // it a warning.
    rows.push_back(info.smsRoaming() ? status("worship_sms_cost", q(t.worshipSmsRoaming()), true)
                                     : status("worship_sms_cost", q(t.worshipSmsCost()), false));
    const auto log = info.smsLog();
    if (!log.empty()) {
        WorshipRow r;
        r.kind = "log";
        r.key = "worship_sms_log";
        r.text = q(t.worshipSmsLogTitle());
        for (std::size_t i = 0; i < log.size() && int(i) < kSmsLogShown; ++i)
            r.names << log[i].hm + QStringLiteral("   ") + log[i].number;
        rows.push_back(r);
    }
    return rows;
}

// A heading and an explanation come first, then one row for each tone that the service offers.
std::vector<WorshipRow> worshipToneRows(const Texts& texts, const WorshipInfo& info) {
    const auto& t = texts.catalogue();
    std::vector<WorshipRow> rows;
    WorshipRow heading;
    heading.kind = "heading";
    heading.text = q(t.worshipTonesTitle());
    rows.push_back(heading);
    WorshipRow body;
    body.kind = "text";
    body.text = q(t.worshipTonesBody());
    rows.push_back(body);
    // An unknown current tone becomes an empty text, so no tone with an id is marked as in use.
    const QString ring = info.ringtone().value_or(QString());
    const QString notification = info.notificationTone().value_or(QString());
    for (const WorshipTone& tone : info.tones()) {
        // Any kind other than "ring" is treated as a notification tone.
        const bool isRing = tone.kind == QLatin1String("ring");
        WorshipRow r;
        r.kind = "tone";
        r.testId = "worship_play_" + tone.id;
        r.text =
            isRing ? q(t.worshipToneRing(tone.number)) : q(t.worshipToneNotification(tone.number));
        // This is the bare tone id. press() understands it only with "play:" or "use:" in front.
        r.action = tone.id;
        // A tone is compared with the current one of its own kind, so a ringtone is not marked
        // because it serves as the notification tone.
        r.value = (isRing ? ring : notification) == tone.id;
        if (r.value) {
            r.subtitle = q(t.worshipToneInUse());
        } else {
            r.key = "worship_use_" + tone.id;
            r.button = q(t.worshipToneSet());
        }
        rows.push_back(r);
    }
    return rows;
}

// Reads a coordinate as people type it: spaces around it, a decimal comma and the typographic
// minus sign are accepted, so "−33,5" gives -33.5. Because a comma becomes a point, "1,234.5"
// turns into "1.234.5" and is refused.
std::optional<double> worshipNumber(const QString& text) {
    QString s = text.trimmed();
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    s.replace(QChar(0x2212), QLatin1Char('-'));
    const std::string bytes = s.toStdString();
    // The sign test below reads the first character, so empty text has to leave here.
    if (bytes.empty()) return std::nullopt;
    double value = 0;
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();
    // from_chars reads no leading "+", and no hex without being asked for it. One sign only:
    // "+-5" is not a number.
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '-') return std::nullopt;
    }
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    // The whole text must be used up, which refuses "12abc". from_chars also reads "inf" and
    // "nan", so the result must be finite as well, and a value too large for a double is reported
    // in ec.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// ---- the card's model ----

WorshipCardModel::WorshipCardModel(QObject* parent) : QObject(parent) {
    // Typing restarts the timer, so a search runs only after a pause of searchDelayMs and with the
    // latest text. Edits in other dialogs are ignored.
    connect(&dialogs_, &WorshipDialogs::searchEdited, this, [this](const QString& text) {
        if (dialogs_.kind() != QLatin1String("place")) return;
        searchQuery_ = text;
        searchTimer_.start(searchDelayMs);
    });
    searchTimer_.setSingleShot(true);
    connect(&searchTimer_, &QTimer::timeout, this, [this] {
        const QString query = searchQuery_;
        run([query](Self self, ActionContext ctx) { return search(self, ctx, query); });
    });
    connect(&dialogs_, &WorshipDialogs::customEntered, this,
            [this](const QString& lat, const QString& lon, const QString& tz) {
                // The dialog's serial is taken at the moment of entry, so that a late reply cannot
                // answer a custom dialog opened afterwards.
                const int serial = dialogs_.serial();
                run([lat, lon, tz, serial](Self self, ActionContext ctx) {
                    return customOk(self, ctx, lat, lon, tz, serial);
                });
            });
}

void WorshipCardModel::setApp(SorvilApp* app) {
    if (app_ == app) return;
    if (app_) disconnect(app_, nullptr, this, nullptr);
    app_ = app;
    if (app_) {
        connect(app_, &SorvilApp::stateChanged, this, &WorshipCardModel::refresh);
        connect(app_, &SorvilApp::languageChanged, this, &WorshipCardModel::refresh);
    }
    // The view is rebuilt before appChanged is emitted, so whoever reacts to that signal already
    // reads the new app's rows.
    refresh();
    emit appChanged();
}

const Texts& WorshipCardModel::texts() const {
    // Before an app is set, the labels are still usable, in English.
    return app_ ? app_->texts() : textsFor(QStringLiteral("en"));
}

WorshipInfo WorshipCardModel::info() const {
    if (!app_ || !app_->state()) return {};
    return WorshipInfo(app_->state()->feature(QStringLiteral("worship")));
}

const SorvilSettings& WorshipCardModel::settings() const {
    // Static, because the function returns a reference and the fallback has to outlive the call.
    static const SorvilSettings defaults;
    return app_ && app_->state() ? app_->state()->settings() : defaults;
}

void WorshipCardModel::refresh() {
    // The view depends on marker_ as well as on the state, so a flow that changes marker_ must
    // call refresh() itself.
    view_ = worshipCardView(texts(), info(), settings(), marker_);
    emit refreshed();
}

QVariantList WorshipCardModel::rows() const {
    return toVariant(view_.rows);
}
QVariantList WorshipCardModel::smsRows() const {
    return toVariant(view_.sms);
}
QVariantList WorshipCardModel::toneRows() const {
    return toVariant(view_.tones);
}

// Fixed texts for the dialogs and buttons. They are built anew on each call and so follow the
// current language.
QVariantMap WorshipCardModel::labels() const {
    const auto& t = texts().catalogue();
    return {{"ok", q(t.protectOk())},
            {"cancel", q(t.linkCancel())},
            {"continue", q(t.worshipContinue())},
            {"textDefault", q(t.worshipSmsTextDefault())},
            {"smsHint", q(t.worshipSmsDefault())},
            {"search", q(t.worshipPlaceSearch())},
            {"noMatch", q(t.worshipPlaceNoMatch())},
            {"useLocation", q(t.worshipUseLocation())},
            {"custom", q(t.worshipPlaceCustom())},
            {"lat", q(t.worshipLat())},
            {"lon", q(t.worshipLon())},
            {"zone", q(t.worshipZone())},
            {"invalid", q(t.worshipCustomInvalid())},
            {"locating", q(t.worshipLocating())},
            {"play", q(t.worshipTonePlay())}};
}

// Starts a flow on the app, or does nothing without one. The flows are static and reach the model
// only through Self, which they test again after waiting, because the model can be destroyed while
// a dialog or a call is open.
void WorshipCardModel::run(std::function<QCoro::Task<>(Self, ActionContext)> flow) {
    if (!app_) return;
    Self self(this);
    app_->start(this, [self, flow](ActionContext ctx) { return flow(self, ctx); });
}

// The limit counts UTF-16 units, not visible characters. If it were 3, "ab" followed by an emoji
// of two units would be cut inside the emoji, so only "ab" is kept.
QString WorshipCardModel::capSmsText(const QString& text) {
    if (text.size() <= kSmsTextMax) return text;
    qsizetype n = kSmsTextMax;
    // Never keep half of a surrogate pair.
    if (text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n);
}

// Maps the action names that the rows carry to flows. The first match returns, and an unknown name
// falls through to the end and does nothing.
void WorshipCardModel::press(const QString& action) {
    const auto& t = texts().catalogue();
    const SorvilSettings& s = settings();
    if (action == QLatin1String("place")) return run(&WorshipCardModel::choosePlace);
    if (action == QLatin1String("locate")) return run(&WorshipCardModel::useMyLocation);
    if (action == QLatin1String("silent_retry")) return run(&WorshipCardModel::turnOnSilent);
    if (action == QLatin1String("sms_retry")) return run(&WorshipCardModel::turnOnSms);
    if (action == QLatin1String("sms_text")) return run(&WorshipCardModel::editSmsText);
    if (action == QLatin1String("method")) {
        QStringList options;
        std::vector<int> values;
        // The methods are numbered 0 to 15, so here the index in the list is also the value
        // stored.
        for (int i = 0; i < 16; ++i) {
            options << worshipMethodName(texts(), i);
            values.push_back(i);
        }
        // A stored value outside the list marks no option instead of a wrong one.
        const int marked = s.prayerMethod >= 0 && s.prayerMethod <= 15 ? s.prayerMethod : -1;
        const QString title = q(t.worshipMethodTitle());
        return run([=](Self self, ActionContext ctx) {
            return chooseValue(self, ctx, "prayer_method", title, options, values, marked);
        });
    }
    if (action == QLatin1String("asr")) {
        const QStringList options{q(t.worshipAsrStandard()), q(t.worshipAsrHanafi())};
        const int marked = s.prayerAsr == 0 || s.prayerAsr == 1 ? s.prayerAsr : -1;
        const QString title = q(t.worshipAsrTitle());
        return run([=](Self self, ActionContext ctx) {
            return chooseValue(self, ctx, "prayer_asr", title, options, {0, 1}, marked);
        });
    }
    // Builds a choice dialog from a list of values and a function that names them. The outer
    // lambda runs before press() returns and may capture by reference; the flow inside lives
    // longer and therefore copies what it needs.
    auto chooseFrom = [&](const char* key, const std::vector<int>& values, int current,
                          QString title, auto label) {
        QStringList options;
        for (int v : values)
            options << label(v);
        // marked is a position in values, not the value itself.
        const int marked = worshipChoiceIndex(values, current);
        const QString k = QString::fromLatin1(key);
        run([=](Self self, ActionContext ctx) {
            return chooseValue(self, ctx, k, title, options, values, marked);
        });
    };
    if (action == QLatin1String("silent_minutes"))
        return chooseFrom("prayer_silent_minutes", worshipSilentMinuteChoices(),
                          s.prayerSilentMinutes, q(t.worshipMinutesTitle()),
                          [&](int v) { return q(t.worshipMinutesOption(v)); });
    if (action == QLatin1String("mute_minutes"))
        return chooseFrom("prayer_adhan_minutes", worshipMuteMinuteChoices(), s.prayerAdhanMinutes,
                          q(t.worshipMinutesTitle()),
                          [&](int v) { return q(t.worshipMinutesOption(v)); });
    if (action == QLatin1String("sms_delay"))
        return chooseFrom("prayer_sms_delay_seconds", worshipSmsDelayChoices(),
                          s.prayerSmsDelaySeconds, q(t.worshipSmsDelayTitle()),
                          [&](int v) { return q(t.worshipSmsSecondsOption(v)); });
    if (action == QLatin1String("end_silent") || action == QLatin1String("unmute")) {
        // Both only tell the service to stop now; the settings behind the switches stay as they
        // are.
        const QString name = action == QLatin1String("end_silent")
                                 ? QStringLiteral("worship.endSilentNow")
                                 : QStringLiteral("worship.unmuteNow");
        return run([name](Self, ActionContext ctx) { return invokeOnly(ctx, name, {}); });
    }
    struct Allow {
        const char* action;
        const char* kind;
        std::string_view reason;
    };
    // These buttons only ask for a permission. No setting changes, since the feature that needs it
    // is already on.
    const Allow allows[] = {{"allow_dnd", "dnd", t.worshipWhyDnd()},
                            {"allow_exact", "exact", t.worshipWhyExact()},
                            {"allow_notifications", "notifications", t.worshipWhyNotifications()}};
    for (const Allow& a : allows) {
        if (action != QLatin1String(a.action)) continue;
        const QString kind = QString::fromLatin1(a.kind);
        const QString reason = q(a.reason);
        return run([kind, reason](Self self, ActionContext ctx) {
            return askOnly(self, ctx, kind, reason);
        });
    }
    if (action.startsWith(QLatin1String("play:"))) {
        // Five is the length of "play:", so "play:abc" asks for the tone "abc"; "use:" below has
        // four.
        ValueMap args{{QStringLiteral("id"), action.mid(5)}};
        return run([args](Self, ActionContext ctx) {
            return invokeOnly(ctx, QStringLiteral("worship.previewTone"), args);
        });
    }
    if (action.startsWith(QLatin1String("use:"))) {
        const QString id = action.mid(4);
        return run([id](Self self, ActionContext ctx) { return setTone(self, ctx, id); });
    }
}

// Turning on runs a flow that may ask for permissions and can fail. Turning off writes false at
// once and asks nothing.
void WorshipCardModel::toggle(const QString& action, bool on) {
    struct Switch {
        const char* action;
        const char* key;
        QCoro::Task<> (*turnOn)(Self, ActionContext);
    };
    const Switch switches[] = {{"silent", "prayer_silent", &WorshipCardModel::turnOnSilent},
                               {"mute", "prayer_adhan_mute", &WorshipCardModel::turnOnMute},
                               {"sms", "prayer_sms_reply", &WorshipCardModel::turnOnSms}};
    for (const Switch& sw : switches) {
        if (action != QLatin1String(sw.action)) continue;
        if (on) return run(sw.turnOn);
        const QString key = QString::fromLatin1(sw.key);
        return run([key](Self self, ActionContext ctx) { return set(self, ctx, key, false); });
    }
}

// ---- flows ----

namespace {

// Shows a dialog and waits for its answer; none means that it was closed without one or that the
// model is gone.
QCoro::Task<std::optional<QVariant>> showDialog(WorshipCardModel::Self self,
                                                WorshipDialogRequest request) {
    if (!self) co_return std::nullopt;
    auto shown = self->dialogs()->show(std::move(request));
    std::optional<QVariant> answer = co_await std::move(shown);
    co_return answer;
}

QCoro::Task<std::optional<bool>> reasonDialog(WorshipCardModel::Self self, QString reason) {
    WorshipDialogRequest request;
    request.kind = QStringLiteral("ask");
    request.message = reason;
    auto shown = showDialog(self, std::move(request));
    const std::optional<QVariant> answer = co_await std::move(shown);
    if (!answer) co_return std::nullopt;
    // An answer that is not a bool counts as a refusal, while a closed dialog stays distinct as
    // none.
    co_return answer->typeId() == QMetaType::Bool && answer->toBool();
}

// Shows a message and returns when its dialog has ended; the answer does not matter.
QCoro::Task<> tell(WorshipCardModel::Self self, QString text) {
    WorshipDialogRequest request;
    request.kind = QStringLiteral("tell");
    request.message = text;
    auto shown = showDialog(self, std::move(request));
    co_await std::move(shown);
}

bool attached(const ActionContext& ctx) {
    // A context without an attached function counts as attached.
    return !ctx.attached || ctx.attached();
}

// Calls the service through runAction and passes its result on. An empty result means that there
// is nothing to use, and callers must test for it.
QCoro::Task<std::optional<Value>> invokeAction(ActionContext ctx, QString name, ValueMap args) {
    std::function<QCoro::Task<Value>(SorvilBackend&)> op = [name, args](SorvilBackend& b) {
        return b.invoke(name, args);
    };
    auto task = runAction<Value>(ctx, std::move(op));
    std::optional<Value> result = co_await std::move(task);
    co_return result;
}

}  // namespace

// Binds worshipAsk to this card's reason dialog and to askLimit. The result is false as well when
// the model is gone.
QCoro::Task<bool> WorshipCardModel::ask(Self self, ActionContext ctx, QString kind,
                                        QString reason) {
    if (!self) co_return false;
    WorshipReasonDialog dialog = [self](QString why) { return reasonDialog(self, std::move(why)); };
    auto asked = worshipAsk(ctx, kind, reason, std::move(dialog), self->askLimit);
    const bool granted = co_await std::move(asked);
    co_return granted;
}

QCoro::Task<> WorshipCardModel::askOnly(Self self, ActionContext ctx, QString kind,
                                        QString reason) {
    auto asked = ask(self, ctx, kind, reason);
    co_await std::move(asked);
}

// Every setting that these flows write goes through here, so a flow that has lost its model or its
// context writes nothing, even if it did not check that itself.
QCoro::Task<> WorshipCardModel::set(Self self, ActionContext ctx, QString key, Value value) {
    if (!self || !attached(ctx)) co_return;
    std::function<QCoro::Task<>(SorvilBackend&)> op = [key, value](SorvilBackend& b) {
        return b.setSetting(key, value);
    };
    auto task = runAction<void>(ctx, std::move(op));
    co_await std::move(task);
}

// The order matters: permission first, then the setting, then the extras. A refusal leaves the
// setting off and sets the marker, so the switch is not on without the access it needs.
QCoro::Task<> WorshipCardModel::turnOnSilent(Self self, ActionContext ctx) {
    if (!self) co_return;
    const QString why = q(self->texts().catalogue().worshipWhyDnd());
    auto asked = ask(self, ctx, QStringLiteral("dnd"), why);
    const bool granted = co_await std::move(asked);
    if (!self) co_return;
    if (!granted) {
        self->marker_ = QStringLiteral("dnd");
        self->refresh();
        co_return;
    }
    // A success clears the marker whatever it held, including one left by the SMS switch.
    self->marker_.clear();
    self->refresh();
    auto write = set(self, ctx, QStringLiteral("prayer_silent"), true);
    co_await std::move(write);
    if (!self) co_return;
    auto extras = askExtras(self, ctx);
    co_await std::move(extras);
}

// Muting needs no permission beforehand, so the setting is written at once and only the extras are
// asked for.
QCoro::Task<> WorshipCardModel::turnOnMute(Self self, ActionContext ctx) {
    auto write = set(self, ctx, QStringLiteral("prayer_adhan_mute"), true);
    co_await std::move(write);
    if (!self) co_return;
    auto extras = askExtras(self, ctx);
    co_await std::move(extras);
}

// Both permissions must be granted before the setting is written. If the phone one is granted and
// the SMS one refused, the marker becomes "sms", the setting stays off, and a retry passes the
// first step without a dialog because that permission is already held.
QCoro::Task<> WorshipCardModel::turnOnSms(Self self, ActionContext ctx) {
    if (!self) co_return;
    const auto& t = self->texts().catalogue();
    // The reasons are copied out of the catalogue here, before the first wait, so the loop does
    // not need the model's texts later.
    const std::pair<QString, QString> steps[] = {{"phone", q(t.worshipWhyPhone())},
                                                 {"sms", q(t.worshipWhySms())}};
    for (const auto& [kind, why] : steps) {
        if (!self) co_return;
        auto asked = ask(self, ctx, kind, why);
        const bool granted = co_await std::move(asked);
        if (!granted) {
            if (self) {
                self->marker_ = kind;
                self->refresh();
            }
            co_return;
        }
    }
    if (!self) co_return;
    self->marker_.clear();
    self->refresh();
    auto write = set(self, ctx, QStringLiteral("prayer_sms_reply"), true);
    co_await std::move(write);
    if (!self) co_return;
    auto extras = askExtras(self, ctx);
    co_await std::move(extras);
}

// Asks for exact alarms and notifications after a feature has been turned on. A refusal changes
// nothing: the second question still follows, the feature stays on, and the card shows a line for
// what is missing.
QCoro::Task<> WorshipCardModel::askExtras(Self self, ActionContext ctx) {
    if (!self) co_return;
    const QString whyExact = q(self->texts().catalogue().worshipWhyExact());
    const QString whyNotifications = q(self->texts().catalogue().worshipWhyNotifications());
    auto exact = ask(self, ctx, QStringLiteral("exact"), whyExact);
    co_await std::move(exact);
    if (!self) co_return;
    auto notifications = ask(self, ctx, QStringLiteral("notifications"), whyNotifications);
    co_await std::move(notifications);
}

// The dialog answers with a position, and values translates it into what is stored: with the
// values 5, 10 and 15, position 2 writes 15. options and values must therefore have the same order
// and length.
QCoro::Task<> WorshipCardModel::chooseValue(Self self, ActionContext ctx, QString key,
                                            QString title, QStringList options,
                                            std::vector<int> values, int marked) {
    WorshipDialogRequest request;
    request.kind = QStringLiteral("choose");
    request.title = title;
    request.options = options;
    request.marked = marked;
    auto shown = showDialog(self, std::move(request));
    const std::optional<QVariant> answer = co_await std::move(shown);
    if (!answer || !self) co_return;
    bool ok = false;
    const int index = answer->toInt(&ok);
    // An answer that is no number or lies outside the list is dropped, and the setting stays
    // unchanged.
    if (!ok || index < 0 || index >= int(values.size())) co_return;
    auto write = set(self, ctx, key, values[std::size_t(index)]);
    co_await std::move(write);
}

// For calls whose result nobody needs. A context that is no longer attached sends nothing.
QCoro::Task<> WorshipCardModel::invokeOnly(ActionContext ctx, QString name, ValueMap args) {
    if (!attached(ctx)) co_return;
    auto task = invokeAction(ctx, name, args);
    co_await std::move(task);
}

// Makes a tone the current one. The write permission is asked for only if it is not held yet, and
// the service's reply then selects a notice or a dialog.
QCoro::Task<> WorshipCardModel::setTone(Self self, ActionContext ctx, QString id) {
    if (!self) co_return;
    if (!self->info().writeSettings()) {
        const QString why = q(self->texts().catalogue().worshipWhyWrite());
        auto asked = ask(self, ctx, QStringLiteral("write"), why);
        const bool granted = co_await std::move(asked);
        if (!granted) co_return;
    }
    if (!self || !attached(ctx)) co_return;
    ValueMap args{{QStringLiteral("id"), id}};
    auto task = invokeAction(ctx, QStringLiteral("worship.setTone"), args);
    const std::optional<Value> result = co_await std::move(task);
    // Without a text there is no outcome to report, so the flow ends quietly.
    if (!self || !result || !result->isText()) co_return;
    const auto& t = self->texts().catalogue();
    const QString outcome = result->toText();
    if (outcome == QLatin1String("set")) {
        // The notices are optional in the context, hence the test before each use.
        if (ctx.notices) ctx.notices->show(q(t.worshipToneDone()));
    } else if (outcome == QLatin1String("needs_permission")) {
        if (ctx.notices) ctx.notices->show(q(t.worshipTonePermission()));
    } else if (outcome == QLatin1String("failed")) {
        WorshipDialogRequest request;
        request.kind = QStringLiteral("confirm");
        request.message = q(t.worshipToneFailed());
        request.button = q(t.worshipOpenSound());
        request.text = QStringLiteral("worship_open_sound");
        auto shown = showDialog(self, std::move(request));
        const std::optional<QVariant> answer = co_await std::move(shown);
        // Closing the dialog counts as no; only a clear yes opens the sound settings.
        if (!answer || !answer->toBool() || !self) co_return;
        auto open = invokeOnly(ctx, QStringLiteral("worship.openSoundSettings"), {});
        co_await std::move(open);
    }
}

QCoro::Task<> WorshipCardModel::editSmsText(Self self, ActionContext ctx) {
    if (!self) co_return;
    WorshipDialogRequest request;
    request.kind = QStringLiteral("text");
    request.title = q(self->texts().catalogue().worshipSmsTextTitle());
    request.text = self->settings().prayerSmsText;
    auto shown = showDialog(self, std::move(request));
    const std::optional<QVariant> answer = co_await std::move(shown);
    if (!answer || !self) co_return;
    // Text of nothing but spaces is stored as empty, and the card then shows the default wording
    // again.
    auto write = set(self, ctx, QStringLiteral("prayer_sms_text"), answer->toString().trimmed());
    co_await std::move(write);
}

// ---- choosing the place ----

namespace {

void suggestAsrInto(std::int64_t method, QString& key, Value& value) {
    key = QStringLiteral("prayer_asr");
    // Method 4 suggests 1, the Hanafi rule in the Asr dialog; any other method suggests 0, the
    // standard one.
    value = method == 4 ? 1 : 0;
}

}  // namespace

// Fills the open place dialog with the cities that match a query. An empty query is allowed and is
// used when the dialog opens.
QCoro::Task<> WorshipCardModel::search(Self self, ActionContext ctx, QString query) {
    if (!self) co_return;
    // Searches can finish out of order. If search 1 returns after search 2 has started, the
    // counter stands at 2, and the older result is dropped.
    const int number = ++self->searchCounter_;
    ValueMap args{{QStringLiteral("query"), query}, {QStringLiteral("limit"), 60}};
    auto task = invokeAction(ctx, QStringLiteral("worship.cities"), args);
    const std::optional<Value> result = co_await std::move(task);
    if (!self || self->dialogs_.kind() != QLatin1String("place") || self->searchCounter_ != number)
        co_return;
    // cities_ and the shown list are filled in the same loop, and entries that are not maps are
    // skipped in both. A position picked in the dialog therefore points at the right city in
    // cities_.
    self->cities_.clear();
    QVariantList shown;
    if (result && result->isList()) {
        for (const Value& e : result->toList()) {
            if (!e.isMap()) continue;
            const ValueMap& m = e.toMap();
            const QString id = worshipTextForm(m.value(QStringLiteral("id")));
            const QString name = m.value(QStringLiteral("name")).toText();
            const QString en = m.value(QStringLiteral("en")).toText();
            const QString ar = m.value(QStringLiteral("ar")).toText();
            QStringList parts;
            // The subtitle shows a second name only if it differs from the title, the English one
            // before the Arabic one, and then the country code. With name and en both "Cairo" and
            // cc "EG", it is the Arabic name followed by "EG".
            if (en != name)
                parts << en;
            else if (ar != name)
                parts << ar;
            parts << m.value(QStringLiteral("cc")).toText();
            shown << QVariantMap{{"key", "worship_city_" + id},
                                 {"title", name},
                                 {"subtitle", parts.join(QStringLiteral(" · "))}};
            self->cities_.push_back(m);
        }
    }
    // A failed search also gets here and shows an empty list, so that old matches do not stay
    // under a new query.
    self->dialogs_.setResults(shown);
}

// The dialog's answer takes one of three forms: "location" leads to locating, "custom" to the
// coordinates dialog, and a number is a position in the last search result.
QCoro::Task<> WorshipCardModel::choosePlace(Self self, ActionContext ctx) {
    if (!self) co_return;
    const WorshipInfo info = self->info();
    WorshipDialogRequest request;
    request.kind = QStringLiteral("place");
    // The task starts at once, so the dialog is already open when the search below runs. In the
    // other order, the search could find no place dialog and throw its result away.
    auto shown = showDialog(self, std::move(request));
    // Opening searches at once with an empty query.
    self->run([](Self s, ActionContext c) { return search(s, c, QString()); });
    const std::optional<QVariant> picked = co_await std::move(shown);
    // An edit just before closing may have left the timer running, and there is no longer a list
    // to fill.
    if (self) self->searchTimer_.stop();
    if (!picked || !self || !attached(ctx)) co_return;
    const QString form = picked->toString();
    if (form == QLatin1String("location")) {
        auto located = useMyLocation(self, ctx);
        co_await std::move(located);
        co_return;
    }
    if (form == QLatin1String("custom")) {
        // The zone offered first is that of the present place, then the device's, then none.
        const QString zone = info.zone().value_or(info.deviceZone().value_or(QString()));
        WorshipDialogRequest custom;
        custom.kind = QStringLiteral("custom");
        custom.title = q(self->texts().catalogue().worshipPlaceCustom());
        custom.text = zone;
        auto entered = showDialog(self, std::move(custom));
        // The answer comes from customOk, which gives it only after the service has accepted the
        // coordinates; it is stored as it stands.
        const std::optional<QVariant> place = co_await std::move(entered);
        if (!place || !self) co_return;
        auto write = set(self, ctx, QStringLiteral("prayer_place"), place->toString());
        co_await std::move(write);
        co_return;
    }
    bool ok = false;
    const int index = picked->toInt(&ok);
    if (!ok || index < 0 || index >= int(self->cities_.size())) co_return;
    // Copied, because a later search may replace cities_ while the writes below are waiting.
    const ValueMap city = self->cities_[std::size_t(index)];
    auto writePlace = set(self, ctx, QStringLiteral("prayer_place"),
                          worshipTextForm(city.value(QStringLiteral("id"))));
    co_await std::move(writePlace);
    const Value method = city.value(QStringLiteral("method"));
    // A city without a method of its own changes only the place; the method and the Asr rule stay
    // as the user had them.
    if (!method.isInt() || !self) co_return;
    auto writeMethod = set(self, ctx, QStringLiteral("prayer_method"), method);
    co_await std::move(writeMethod);
    if (!self) co_return;
    QString key;
    Value asr;
    suggestAsrInto(method.toInt(), key, asr);
    auto writeAsr = set(self, ctx, key, asr);
    co_await std::move(writeAsr);
}

// Checks the entered coordinates while the custom dialog stays open. Bad numbers and a refusal by
// the service mark the input as invalid, so the user can correct it; success answers the dialog,
// and choosePlace then stores the place.
QCoro::Task<> WorshipCardModel::customOk(Self self, ActionContext ctx, QString lat, QString lon,
                                         QString tz, int serial) {
    if (!self) co_return;
    // The kind alone is not enough: a second custom dialog has the same kind but another serial.
    auto isOpen = [&] {
        return self && self->dialogs_.kind() == QLatin1String("custom") &&
               self->dialogs_.serial() == serial;
    };
    if (!isOpen()) co_return;
    const auto latitude = worshipNumber(lat);
    const auto longitude = worshipNumber(lon);
    if (!latitude || !longitude) {
        self->dialogs_.setInvalid(true);
        co_return;
    }
    ValueMap args{{QStringLiteral("lat"), *latitude},
                  {QStringLiteral("lon"), *longitude},
                  {QStringLiteral("tz"), tz.trimmed()}};
    std::optional<Value> result;
    bool failed = false;
    try {
        // Called directly and not through runAction, so that the service's refusal arrives here as
        // an exception and can be shown in the dialog.
        auto task = ctx.backend->invoke(QStringLiteral("worship.customPlace"), args);
        result = co_await std::move(task);
    } catch (const BackendException&) {
        failed = true;
    }
    // The dialog may have been closed or replaced during the call, so it is tested again before it
    // is touched.
    if (!isOpen()) co_return;
    if (failed) {
        self->dialogs_.setInvalid(true);
        co_return;
    }
    if (result && result->isText()) self->dialogs_.answer(result->toText());
}

namespace {

// One locating run of the locating dialog.
struct LocateRun {
    // useMyLocation owns the run, and the callbacks hold it weakly. A strong pointer in them would
    // form a circle, since the run itself owns the timer and the subscription that call them.
    Subscription subscription;
    QTimer timer;
    Value id;  // Null until worship.locate answers
    std::optional<ValueMap> last;
    bool finished = false;
};

ValueMap noRecord() {
    // "none" is not a state that useMyLocation handles by name, so it ends in the message that
    // locating failed.
    return ValueMap{{QStringLiteral("state"), QStringLiteral("none")}};
}

// Asks the service to locate, unless the dialog has closed meanwhile. Any failure ends the
// dialog as if nothing had been found.
QCoro::Task<> startLocate(ActionContext ctx, std::weak_ptr<LocateRun> weak,
                          std::function<void(std::optional<ValueMap>)> done,
                          std::function<void()> check) {
    {
        // The block releases the strong pointer before the call is awaited, so that a slow reply
        // does not keep a finished run alive.
        const auto r = weak.lock();
        if (!r || r->finished) co_return;
    }
    std::optional<Value> result;
    bool failed = false;
    try {
        auto task = ctx.backend->invoke(QStringLiteral("worship.locate"), ValueMap{});
        result = co_await std::move(task);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        done(noRecord());
        co_return;
    }
    if (const auto r = weak.lock(); r && result && result->isMap())
        r->id = result->toMap().value(QStringLiteral("id"));
    // The record may have arrived before the id was known, when check() could not match it; now it
    // can.
    check();
}

}  // namespace

// Asks for the permission, shows a dialog while the service locates, and then acts on the record
// that ends it. The record, the time limit, a failed call and the user's cancelling all end the
// same dialog, so the code after it has a single place to continue from.
QCoro::Task<> WorshipCardModel::useMyLocation(Self self, ActionContext ctx) {
    if (!self) co_return;
    const QString why = q(self->texts().catalogue().worshipWhyLocation());
    auto asked = ask(self, ctx, QStringLiteral("location"), why);
    const bool granted = co_await std::move(asked);
    if (!self || !attached(ctx)) co_return;
    if (!granted) {
        auto told = tell(self, q(self->texts().catalogue().worshipLocationDenied()));
        co_await std::move(told);
        co_return;
    }

    WorshipDialogRequest request;
    request.kind = QStringLiteral("locating");
    request.message = q(self->texts().catalogue().worshipLocating());
    auto shown = showDialog(self, std::move(request));
    // Read after showing: the task has already started, so this is the serial of the locating
    // dialog and not of the one before it.
    const int serial = self->dialogs_.serial();

    auto run = std::make_shared<LocateRun>();
    std::weak_ptr<LocateRun> weak = run;
    // The one way in which the callbacks end the dialog. It acts at most once, and only while this
    // very dialog is open, so a late timer or state cannot answer another one.
    auto done = [self, serial, weak](std::optional<ValueMap> record) {
        const auto r = weak.lock();
        if (!r) return;
        r->timer.stop();
        if (r->finished) return;
        if (!self || self->dialogs_.kind() != QLatin1String("locating") ||
            self->dialogs_.serial() != serial)
            return;
        r->finished = true;
        if (record)
            self->dialogs_.answer(record->toVariantMap());
        else
            self->dialogs_.dismiss();
    };
    // Needs both the id and a record, which may come in either order, and so is called on the
    // arrival of each. A record with another id belongs to an earlier request, and "working" is
    // not yet a result.
    auto check = [weak, done] {
        const auto r = weak.lock();
        if (!r || r->id.isNull() || !r->last) return;
        if (r->last->value(QStringLiteral("id")) != r->id) return;
        if (r->last->value(QStringLiteral("state")).toText() == QLatin1String("working")) return;
        done(*r->last);
    };
    run->timer.setSingleShot(true);
    // The time limit ends the dialog as a failure, not as a cancellation, so the user is told
    // about it.
    QObject::connect(&run->timer, &QTimer::timeout, [done] { done(noRecord()); });
    run->timer.start(self->locateLimit);
    // Listening starts before the service is asked, or a quick record could be missed.
    run->subscription = ctx.backend->states().listen(nullptr, [weak, check](const AppStatePtr& s) {
        const auto r = weak.lock();
        if (!r || !s) return;
        const Value locate = s->feature(QStringLiteral("worship")).value(QStringLiteral("locate"));
        if (!locate.isMap()) return;
        r->last = locate.toMap();
        check();
    });
    // Runs as a flow of its own, because this one has to wait for the dialog and not for the call.
    self->run(
        [weak, done, check](Self, ActionContext c) { return startLocate(c, weak, done, check); });

    const std::optional<QVariant> answer = co_await std::move(shown);
    // However the dialog ended, callbacks that still arrive must do nothing from here on.
    run->finished = true;
    run->timer.stop();
    run->subscription.cancel();
    // No answer means that the user closed the dialog: nothing is changed and no message follows.
    if (!answer || !self || !attached(ctx)) co_return;
    const ValueMap record = ValueMap::fromVariantMap(answer->toMap());
    const QString state = record.value(QStringLiteral("state")).toText();
    const auto& t = self->texts().catalogue();
    if (state == QLatin1String("found")) {
        const Value setting = record.value(QStringLiteral("setting"));
        if (!setting.isText()) co_return;
        const Value method = record.value(QStringLiteral("method"));
        // A missing method, or one that is not an integer, counts as method 0.
        const std::int64_t suggested = method.isInt() ? method.toInt() : 0;
        auto writePlace = set(self, ctx, QStringLiteral("prayer_place"), setting);
        co_await std::move(writePlace);
        if (!self || !attached(ctx)) co_return;
        // For a Habous place the method is settled, so it is stored without a question and the Asr
        // setting is left alone.
        if (record.value(QStringLiteral("habous")).isTrue()) {
            auto writeMethod = set(self, ctx, QStringLiteral("prayer_method"), suggested);
            co_await std::move(writeMethod);
            co_return;
        }
        WorshipDialogRequest choose;
        choose.kind = QStringLiteral("choose");
        choose.title = q(t.worshipMethodTitle());
        for (int i = 0; i < 16; ++i)
            choose.options << worshipMethodName(self->texts(), i);
        choose.marked = suggested >= 0 && suggested <= 15 ? int(suggested) : -1;
        auto chosen = showDialog(self, std::move(choose));
        const std::optional<QVariant> pick = co_await std::move(chosen);
        if (!self || !attached(ctx)) co_return;
        // Closing the dialog or an unusable answer keeps the suggestion: with 3 suggested, picking
        // 7 writes 7, and closing the dialog writes 3.
        std::int64_t methodValue = suggested;
        bool ok = false;
        if (pick) {
            const int index = pick->toInt(&ok);
            if (ok && index >= 0 && index <= 15) methodValue = index;
        }
        auto writeMethod = set(self, ctx, QStringLiteral("prayer_method"), methodValue);
        co_await std::move(writeMethod);
        if (!self || !attached(ctx)) co_return;
        QString key;
        Value asr;
        suggestAsrInto(suggested, key, asr);
        auto writeAsr = set(self, ctx, key, asr);
        co_await std::move(writeAsr);
    } else if (state == QLatin1String("off")) {
        // Location is switched off on the device, so the dialog offers to open its settings; the
        // user then has to start locating again.
        WorshipDialogRequest off;
        off.kind = QStringLiteral("confirm");
        off.message = q(t.worshipLocationOff());
        off.button = q(t.worshipLocationSettings());
        off.text = QStringLiteral("worship_location_settings");
        auto asking = showDialog(self, std::move(off));
        const std::optional<QVariant> go = co_await std::move(asking);
        if (!go || !go->toBool() || !self || !attached(ctx)) co_return;
        auto open = invokeOnly(ctx, QStringLiteral("worship.openLocationSettings"), {});
        co_await std::move(open);
    } else if (state == QLatin1String("denied")) {
        auto told = tell(self, q(t.worshipLocationDenied()));
        co_await std::move(told);
    } else {
        // Takes every other state, including the "none" of a time limit or a failed call.
        auto told = tell(self, q(t.worshipLocationFailed()));
        co_await std::move(told);
    }
}

}  // namespace sorvil
