/*
 * Simulates the mobile server's session protocol as a request handler. handle reads each command's
 * envelope and routes it by name to the handlers for connecting, logging in, verifying a PIN, live
 * messages, data queries and streams. Each reply is an XML document sent with status 200. One
 * mutex guards all of the state: sessions with their agreed ciphers, users, fixtures, queued
 * notifications, per-command overrides, recorded commands, log-in attempts and streams. Tests
 * therefore configure and inspect it from their own thread while the server's thread answers. Each
 * command is handled through an Exchange, which builds the reply document and the ReceivedCommand
 * record together; stream hooks are called only after the lock is released.
 */
#include "support/SessionServer.h"

#include "support/ReplyDocument.h"

#include "qvsdk/cipher/detail/Base64.h"
#include "qvsdk/cipher/detail/DHKeyGenerator.h"
#include "qvsdk/cipher/detail/PBE.h"
#include "qvsdk/platform/detail/UUID.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace qvsdk::test {

namespace {

// A linear search in which the first pair with the name wins, so later duplicates are never seen.
std::optional<std::string> valueOf(const NameValues& list, std::string_view name) {
    for (const auto& [key, value] : list) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Each pair becomes ` name="value"` with a leading blank, so the result can follow an element name
// directly; an empty list gives "".
std::string attributesXml(const NameValues& attributes) {
    std::string out;
    for (const auto& [name, value] : attributes) {
        out += " " + xmlEscaped(name) + "=\"" + xmlEscaped(value) + "\"";
    }
    return out;
}

/// `<Item …/>`, or `<Item …><Items>…</Items></Item>` for an item holding others.
std::string itemXml(const FixtureElement& item) {
    std::string out = "<Item" + attributesXml(item.attributes);
    // A leaf becomes self-closing, so no empty Items element is written for it; for example,
    // attributes Id=a with no children give `<Item Id="a" />`.
    if (item.items.empty()) {
        return out + " />";
    }
    out += "><Items>";
    for (const auto& child : item.items) {
        out += itemXml(child);
    }
    return out + "</Items></Item>";
}

// Concatenates the items with no wrapper; the caller supplies any enclosing Items element.
std::string itemsXml(const std::vector<FixtureElement>& items) {
    std::string out;
    for (const auto& item : items) {
        out += itemXml(item);
    }
    return out;
}

/// `<OEHeaderGroup …>` with the element's items as `Item` children.
std::string groupXml(const NameValues& attributes, const std::vector<FixtureElement>& items) {
    std::string out = "<OEHeaderGroup" + attributesXml(attributes);
    // Without items the group is self-closing; a notification with attributes only gives
    // `<OEHeaderGroup Type="Notification" … />`.
    if (items.empty()) {
        return out + " />";
    }
    return out + ">" + itemsXml(items) + "</OEHeaderGroup>";
}

// Looks only at the direct members of `items`, unlike findCamera, and returns the first match; an
// item without an Id never matches.
const FixtureElement* findById(const std::vector<FixtureElement>& items, std::string_view id) {
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const FixtureElement& item) { return item.attribute("Id") == id; });
    return found == items.end() ? nullptr : &*found;
}

// Produces random version-4 UUID strings, which also serve as video ids. The engine and its mutex
// are function statics shared by every SessionServer in the process, so the lock stops concurrent
// callers from drawing at once. The engine is seeded once from random_device, so the ids differ
// from run to run.
std::string newConnectionId() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    UUID::Bytes bytes;
    {
        std::lock_guard lock(mutex);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
    }
    // The version nibble is forced to 4 and the variant bits to 10, so a drawn 0xFF becomes 0x4F
    // here and 0xBF below.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
    return UUID(bytes).uuidString();
}

/// The key agreement on the server's side: the client's public value in its wire form (Base64 of its
/// bytes least significant first, then one zero byte) in; the server's own value (Base64 of its
/// minimal bytes least significant first) and the session's cipher out, or an error text.
struct KeyAgreement {
    // Left empty unless `cipher` is set.
    std::string serverPublicKey;
    std::shared_ptr<const PBE> cipher;
    // Empty on success; callers decide by whether `cipher` is set, not by this text.
    std::string error;

    static KeyAgreement with(std::string_view clientPublicKey) {
        KeyAgreement agreement;
        auto bytes = dataByDecodingBase64(clientPublicKey);
        // At least two bytes are needed so that a value byte remains once the trailing zero is
        // dropped.
        if (!bytes || bytes->size() < 2 || bytes->back() != 0x00) {
            agreement.error = "PublicKey is no Base64 value ending in a zero byte";
            return agreement;
        }
        // For example, decoded bytes 05 01 00 lose the zero, are reversed to 01 05, and become the
        // value 0x0105, that is 261.
        bytes->pop_back();
        std::reverse(bytes->begin(), bytes->end());
        const auto generator = DHKeyGenerator::create();
        const auto clientValue = QVInt::withData(*bytes);
        // The client's value is rejected before the server spends a key pair on it.
        if (!generator || !clientValue || !generator->isPublicKeyInRange(*clientValue)) {
            agreement.error = "PublicKey is no public value of the group";
            return agreement;
        }
        // Each Connect gets a fresh key pair. The shared secret is derived at PBE::keyBytesSize()
        // bytes, and a failure at any step leaves `cipher` empty and gives one common error text.
        const auto keyPair = generator->generateKeyPair();
        const auto material =
            keyPair ? generator->secretKeyBytesWithKeySize(static_cast<std::uint64_t>(PBE::keyBytesSize()),
                                                           *clientValue, keyPair->privateKey())
                    : std::nullopt;
        agreement.cipher = material ? PBE::create(*material) : nullptr;
        if (!agreement.cipher) {
            agreement.error = "Key agreement failed";
            return agreement;
        }
        // The server's value is sent in the client's byte order, reversed from data(), but without
        // a trailing zero byte.
        std::vector<std::uint8_t> own = keyPair->publicKey().data();
        std::reverse(own.begin(), own.end());
        agreement.serverPublicKey = base64StringWithLineLength(own, 0);
        return agreement;
    }
};

/// The camera item `id` among `items` and the items they hold.
const FixtureElement* findCamera(const std::vector<FixtureElement>& items, std::string_view id) {
    // A depth-first search. Items marked Folder="Yes" never match themselves but are searched, so
    // camera-2 in the standard fixtures is found inside the "all-cameras" folder.
    for (const auto& candidate : items) {
        if (candidate.attribute("Id") == id && candidate.attribute("Folder") != "Yes") {
            return &candidate;
        }
        if (const FixtureElement* inner = findCamera(candidate.items, id)) {
            return inner;
        }
    }
    return nullptr;
}

// Sizes are compared first. Each char is cast to unsigned char because std::tolower is undefined
// for negative values other than EOF; "ABC-1" equals "abc-1".
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

FixtureElement item(NameValues attributes, std::vector<FixtureElement> items = {}) {
    return FixtureElement{std::move(attributes), std::move(items)};
}

}  // namespace

// The first value under `name`, or nullopt when the element has no such attribute.
std::optional<std::string> FixtureElement::attribute(std::string_view name) const { return valueOf(attributes, name); }

// The camera ids tie the fixtures together. They appear in the folder, in the subviews and as the
// keys of outputsAndEvents, and only camera-2 has PTZ "Yes".
SessionFixtures SessionFixtures::standard() {
    SessionFixtures fixtures;
    const auto camera = [](const std::string& id, const std::string& name, const std::string& ptz) {
        return item(
            {{"Type", "Endpoint"}, {"Id", id}, {"Name", name}, {"Live", "Yes"}, {"Playback", "Yes"}, {"PTZ", ptz}});
    };
    fixtures.viewsAndCameras = {
        item({{"Type", "Endpoint"}, {"Folder", "Yes"}, {"Id", "all-cameras"}, {"Name", "All cameras"}},
             {camera("camera-1", "Entrance", "No"), camera("camera-2", "Yard", "Yes"),
              camera("camera-3", "Loading bay", "No")}),
        item({{"Type", "View"}, {"Id", "view-1"}, {"Name", "Ground floor"}}),
        item({{"Type", "View"}, {"Id", "view-2"}, {"Name", "Outside"}}),
    };
    // Keyed by the ViewId that GetViews receives. view-1-1 has no entry of its own, so asking for
    // it fails with "Unknown view".
    fixtures.subviews = {
        {"view-1",
         {item({{"Type", "View"}, {"Id", "view-1-1"}, {"Name", "Lobby"}}), camera("camera-1", "Entrance", "No")}},
        {"view-2", {camera("camera-2", "Yard", "Yes"), camera("camera-3", "Loading bay", "No")}},
    };
    // camera-2 and camera-3 map to empty lists, so GetOutputsAndEvents succeeds for them with no
    // groups, while ids without an entry fail.
    fixtures.outputsAndEvents = {
        {"camera-1",
         {item({{"Type", "Output"}, {"Name", "Outputs"}},
               {item({{"Type", "Output"}, {"Id", "output-1"}, {"Name", "Gate"}})}),
          item({{"Type", "Event"}, {"Name", "Events"}},
               {item({{"Type", "Event"}, {"Id", "event-1"}, {"Name", "Doorbell"}}),
                item({{"Type", "Event"}, {"Id", "event-2"}, {"Name", "Lights"}})})}},
        {"camera-2", {}},
        {"camera-3", {}},
    };
    // Every alarm refers to camera-1 with priority "1"; only the state differs.
    const auto alarm = [](const std::string& id, const std::string& name, const std::string& state) {
        return item({{"Type", "Alarm"},
                     {"Id", id},
                     {"Name", name},
                     {"State", state},
                     {"Priority", "1"},
                     {"CameraId", "camera-1"}});
    };
    fixtures.alarms = {alarm("alarm-1", "Motion at entrance", "New"), alarm("alarm-2", "Door forced", "New"),
                       alarm("alarm-3", "Camera offline", "Closed")};
    fixtures.alarmDataSettings = {
        item({{"Type", "AlarmDataSetting"}, {"Id", "state-new"}, {"Name", "New"}, {"Kind", "State"}}),
        item({{"Type", "AlarmDataSetting"}, {"Id", "state-closed"}, {"Name", "Closed"}, {"Kind", "State"}}),
        item({{"Type", "AlarmDataSetting"}, {"Id", "priority-1"}, {"Name", "High"}, {"Kind", "Priority"}}),
    };
    return fixtures;
}

std::optional<std::string> SessionServer::ReceivedCommand::parameter(std::string_view parameterName) const {
    return valueOf(parameters, parameterName);
}

// The cipher comes from the key agreement in Connect and decrypts the log-in fields of later
// commands.
struct SessionServer::Session {
    SessionInfo info;
    std::shared_ptr<const PBE> cipher;
};

/// One command being answered: what it says, the reply taking shape and the record of both.
struct SessionServer::Exchange {
    // The document starts as an "OK" reply that echoes the command, and the record copies the
    // command's name, ids and parameters. The envelope is held by reference, so an Exchange must
    // not outlive the command; handle keeps both on its stack.
    explicit Exchange(const CommandEnvelope& command) : envelope(command), document(ReplyDocument::answering(command)) {
        record.name = command.commandName.value_or("");
        record.connectionId = command.connectionId;
        record.sequenceId = command.sequenceId;
        record.parameters = command.parameters;
    }

    std::optional<std::string> parameter(std::string_view name) const { return envelope.parameter(name); }

    // A later call replaces the code and text of an earlier one. Output parameters are left alone,
    // so a handler may still add some after failing, as a log-in needing a second step does.
    void fail(int code, std::string text) {
        document.result = "Error";
        document.errorCode = std::to_string(code);
        document.errorString = std::move(text);
        record.errorCode = code;
    }

    const CommandEnvelope& envelope;
    ReplyDocument document;
    ReceivedCommand record;
    /// Calls of the stream hooks, made once the reply is settled and the lock released.
    std::vector<std::function<void()>> notifications;
};

// By default a server id is sent, both features are "Yes", and the standard fixtures are served.
SessionServer::SessionServer()
    : serverId_("5B0E8F7A-2C4D-4E1F-9A3B-6D7C8E9F0A1B"),
      features_({{"SupportsAlarms", "Yes"}, {"SupportsOutputsAndEvents", "Yes"}}),
      fixtures_(SessionFixtures::standard()) {}

SessionServer::~SessionServer() = default;

// The text is sent as the Timeout parameter of every later Connect reply.
void SessionServer::setTimeout(std::string seconds) {
    std::lock_guard lock(mutex_);
    timeout_ = std::move(seconds);
}

void SessionServer::setServerId(std::optional<std::string> serverId) {
    std::lock_guard lock(mutex_);
    serverId_ = std::move(serverId);
}

std::optional<std::string> SessionServer::serverId() const {
    std::lock_guard lock(mutex_);
    return serverId_;
}

void SessionServer::setEulaAccepted(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    eulaAccepted_ = std::move(value);
}

void SessionServer::setSendsPublicKey(bool sends) {
    std::lock_guard lock(mutex_);
    sendsPublicKey_ = sends;
}

// Only the text sent changes; the session still keeps the cipher from the real agreement.
void SessionServer::setPublicKeyText(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    publicKeyText_ = std::move(text);
}

void SessionServer::setForgetsSessionOnConnect(bool forgets) {
    std::lock_guard lock(mutex_);
    forgetsSessionOnConnect_ = forgets;
}

// An existing user with the same name is replaced.
void SessionServer::addUser(std::string username, std::string password, LogInOutcome outcome) {
    std::lock_guard lock(mutex_);
    users_[std::move(username)] = User{std::move(password), outcome};
}

void SessionServer::setPin(std::string pin) {
    std::lock_guard lock(mutex_);
    pin_ = std::move(pin);
}

void SessionServer::setFeatures(NameValues features) {
    std::lock_guard lock(mutex_);
    features_ = std::move(features);
}

NameValues SessionServer::features() const {
    std::lock_guard lock(mutex_);
    return features_;
}

void SessionServer::setFixtures(SessionFixtures fixtures) {
    std::lock_guard lock(mutex_);
    fixtures_ = std::move(fixtures);
}

SessionFixtures SessionServer::fixtures() const {
    std::lock_guard lock(mutex_);
    return fixtures_;
}

void SessionServer::queueNotification(FixtureElement notification) {
    std::lock_guard lock(mutex_);
    notifications_.push_back(std::move(notification));
}

std::size_t SessionServer::pendingNotifications() const {
    std::lock_guard lock(mutex_);
    return notifications_.size();
}

// Overrides are queued per command name, each used once, and are consulted before any other
// handling, even for Connect.
void SessionServer::overrideNext(const std::string& commandName, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    overrides_[commandName].push_back(Override{std::move(reply), std::nullopt});
}

void SessionServer::failNext(const std::string& commandName, int errorCode, std::string errorString) {
    std::lock_guard lock(mutex_);
    overrides_[commandName].push_back(Override{std::nullopt, Failure{errorCode, std::move(errorString)}});
}

void SessionServer::setSourceSize(int width, int height) {
    std::lock_guard lock(mutex_);
    sourceWidth_ = width;
    sourceHeight_ = height;
}

// The changes apply to every later RequestStream reply until they are replaced.
void SessionServer::setStreamReplyChanges(std::map<std::string, std::optional<std::string>> changes) {
    std::lock_guard lock(mutex_);
    streamReplyChanges_ = std::move(changes);
}

void SessionServer::setStreamHooks(StreamHooks hooks) {
    std::lock_guard lock(mutex_);
    streamHooks_ = std::move(hooks);
}

std::vector<StreamInfo> SessionServer::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

// Unlike findStream, this also returns closed streams; the first id that matches, ignoring case,
// wins.
std::optional<StreamInfo> SessionServer::stream(std::string_view videoId) const {
    std::lock_guard lock(mutex_);
    for (const auto& known : streams_) {
        if (equalIgnoringCase(known.videoId, videoId)) {
            return known;
        }
    }
    return std::nullopt;
}

// Later commands that carry the old ids fail with wrongConnectionId; streams and the recorded
// commands are kept.
void SessionServer::forgetSessions() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
}

std::vector<SessionServer::ReceivedCommand> SessionServer::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> SessionServer::commandNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& command : commands_) {
        names.push_back(command.name);
    }
    return names;
}

std::size_t SessionServer::commandCount(std::string_view commandName) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(commands_.begin(), commands_.end(),
                      [&](const ReceivedCommand& command) { return command.name == commandName; }));
}

// Counts every recorded LiveMessage, including overridden and failed ones.
std::size_t SessionServer::liveMessageCount() const { return commandCount("LiveMessage"); }

std::vector<SessionServer::LogInAttempt> SessionServer::logIns() const {
    std::lock_guard lock(mutex_);
    return logIns_;
}

std::vector<SessionServer::SessionInfo> SessionServer::sessions() const {
    std::lock_guard lock(mutex_);
    std::vector<SessionInfo> infos;
    for (const auto& session : sessions_) {
        infos.push_back(session->info);
    }
    return infos;
}

std::optional<SessionServer::SessionInfo> SessionServer::session(std::string_view connectionId) const {
    std::lock_guard lock(mutex_);
    const Session* known = find(connectionId);
    return known ? std::optional(known->info) : std::nullopt;
}

std::optional<std::string> SessionServer::lastConnectionId() const {
    std::lock_guard lock(mutex_);
    return lastConnectionId_;
}

std::shared_ptr<const PBE> SessionServer::cipher(std::string_view connectionId) const {
    std::lock_guard lock(mutex_);
    const Session* known = find(connectionId);
    return known ? known->cipher : nullptr;
}

// Callers must hold mutex_. The method is const yet hands out a mutable pointer, because the
// constness of `sessions_` does not reach the Sessions its unique_ptrs own.
SessionServer::Session* SessionServer::find(std::string_view connectionId) const {
    for (const auto& session : sessions_) {
        if (session->info.connectionId == connectionId) {
            return session.get();
        }
    }
    return nullptr;
}

// A command without a ConnectionId finds no session.
SessionServer::Session* SessionServer::find(const std::optional<std::string>& connectionId) const {
    return connectionId ? find(std::string_view(*connectionId)) : nullptr;
}

// Removes every session with the id; an absent or unknown id changes nothing.
void SessionServer::close(const std::optional<std::string>& connectionId) {
    if (connectionId) {
        std::erase_if(sessions_,
                      [&](const std::unique_ptr<Session>& known) { return known->info.connectionId == *connectionId; });
    }
}

ScriptedReply SessionServer::handle(const RecordedRequest& request) {
    std::unique_lock lock(mutex_);
    // When the body gave no envelope, the request is recorded as an empty command and answered 400
    // with an empty body, outside the XML path.
    if (!request.envelope) {
        commands_.push_back(ReceivedCommand{});
        return ScriptedReply::withStatus(400, "");
    }
    Exchange exchange(*request.envelope);
    const std::string& name = exchange.record.name;

    const auto overridden = overrides_.find(name);
    if (overridden != overrides_.end() && !overridden->second.empty()) {
        Override next = std::move(overridden->second.front());
        overridden->second.pop_front();
        // A scripted override is recorded with `scripted` set and returned as it is; no session is
        // looked up and no state changes.
        if (next.reply) {
            exchange.record.scripted = true;
            commands_.push_back(std::move(exchange.record));
            return *next.reply;
        }
        // A failure override still gets the XML error reply, but the command itself is not carried
        // out.
        exchange.fail(next.failure->code, std::move(next.failure->text));
    } else if (name == "Connect") {
        connect(exchange);
    } else if (name == "Disconnect") {
        // Disconnect needs no known session and is answered "OK" even for an unknown id.
        close(exchange.envelope.connectionId);
    } else if (Session* session = find(exchange.envelope.connectionId); !session) {
        exchange.fail(wrongConnectionId, "Unknown connection id");
    } else if (name == "LogIn") {
        logIn(exchange, *session);
    } else if (name == "RequestSecondStepAuthenticationPin") {
        // The PIN goes to the user by other means; the reply only confirms.
    } else if (name == "VerifySecondStepAuthenticationPin") {
        verifyPin(exchange, *session);
    } else if (name == "LiveMessage") {
        liveMessage(exchange);
    } else if (!dataCommand(exchange) && !streamCommand(exchange, *session)) {
        exchange.fail(unknownCommand, "Unknown command");
    }

    // Every routed command, failed or not, gets HTTP 200; errors show only in the document.
    ScriptedReply reply = ScriptedReply::ok(exchange.document.text());
    commands_.push_back(std::move(exchange.record));
    // The hooks run after the unlock. They hold copies of what they need, and a hook may call the
    // server's locking methods without waiting on this call.
    lock.unlock();
    for (const auto& notify : exchange.notifications) {
        notify();
    }
    return reply;
}

void SessionServer::connect(Exchange& exchange) {
    const auto clientPublicKey = exchange.parameter("PublicKey");
    if (!clientPublicKey) {
        exchange.fail(badRequest, "Missing PublicKey");
        return;
    }
    KeyAgreement agreement = KeyAgreement::with(*clientPublicKey);
    if (!agreement.cipher) {
        exchange.fail(badRequest, agreement.error);
        return;
    }
    // Drops only the session named by this Connect's own ConnectionId; without the flag, earlier
    // sessions remain beside the new one.
    if (forgetsSessionOnConnect_) {
        close(exchange.envelope.connectionId);
    }
    auto session = std::make_unique<Session>();
    // The new id is drawn afresh and never reuses an id that the Connect carried.
    session->info.connectionId = newConnectionId();
    session->info.deviceId = exchange.parameter("DeviceId");
    session->info.clientPublicKey = *clientPublicKey;
    session->cipher = std::move(agreement.cipher);
    lastConnectionId_ = session->info.connectionId;

    ReplyDocument& document = exchange.document;
    document.connectionId = session->info.connectionId;
    // Parameters go out in the order PublicKey, Timeout, ConnectionId, ServerId, EulaAccepted,
    // with the first and the last two optional.
    if (sendsPublicKey_) {
        document.outputParams.emplace_back("PublicKey", publicKeyText_.value_or(agreement.serverPublicKey));
    }
    document.outputParams.emplace_back("Timeout", timeout_);
    document.outputParams.emplace_back("ConnectionId", session->info.connectionId);
    if (serverId_) {
        document.outputParams.emplace_back("ServerId", *serverId_);
    }
    if (eulaAccepted_) {
        document.outputParams.emplace_back("EulaAccepted", *eulaAccepted_);
    }
    // The session is stored only at the end, so a Connect that fails above leaves no session
    // behind.
    sessions_.push_back(std::move(session));
}

void SessionServer::logIn(Exchange& exchange, Session& session) {
    LogInAttempt attempt;
    attempt.connectionId = session.info.connectionId;
    attempt.usernameCiphertext = exchange.parameter("Username");
    attempt.passwordCiphertext = exchange.parameter("Password");
    // Both ciphertexts are recorded as sent, next to what the session's cipher makes of them.
    if (attempt.usernameCiphertext) {
        attempt.username = session.cipher->decrypt(*attempt.usernameCiphertext);
    }
    if (attempt.passwordCiphertext) {
        attempt.password = session.cipher->decrypt(*attempt.passwordCiphertext);
    }
    // Both flags are cleared before the check, so a failed log-in logs out a session that an
    // earlier log-in had accepted.
    session.info.loggedIn = false;
    session.info.awaitingPin = false;

    // An unknown username, a missing password and a wrong password all give the same
    // invalidCredentials error.
    const auto user = attempt.username ? users_.find(*attempt.username) : users_.end();
    if (user == users_.end() || !attempt.password || user->second.password != *attempt.password) {
        exchange.fail(invalidCredentials, "Invalid credentials");
    } else {
        switch (user->second.outcome) {
            case LogInOutcome::accepted:
                session.info.user = user->first;
                session.info.loggedIn = true;
                exchange.document.outputParams = features_;
                break;
            // The reply carries both the error and the feature list; the user is kept and the
            // session waits for a PIN.
            case LogInOutcome::secondStepRequired:
                session.info.user = user->first;
                session.info.awaitingPin = true;
                exchange.fail(secondStepAuthenticationRequired, "Second step authentication required");
                exchange.document.outputParams = features_;
                break;
            // In these two outcomes the session's user is not set and the session stays logged
            // out.
            case LogInOutcome::insufficientRights:
                exchange.fail(insufficientUserRights, "Insufficient user rights");
                break;
            case LogInOutcome::onlyTwoStepUsers:
                exchange.fail(onlyTwoStepUsersAllowed, "Only users with two-step authentication are allowed");
                break;
        }
    }
    // Copies the code that fail recorded, if there is one.
    attempt.errorCode = exchange.record.errorCode;
    logIns_.push_back(std::move(attempt));
}

void SessionServer::verifyPin(Exchange& exchange, Session& session) {
    // On success the session is logged in and gets the feature list, as an accepted log-in does.
    if (exchange.parameter("SecondStepAuthenticationPin") != pin_) {
        exchange.fail(incorrectSecondStepAuthenticationPin, "Incorrect second step authentication pin");
        return;
    }
    session.info.awaitingPin = false;
    session.info.loggedIn = true;
    exchange.document.outputParams = features_;
}

void SessionServer::liveMessage(Exchange& exchange) {
    // Each LiveMessage takes at most one queued notification, oldest first; an empty queue gives a
    // plain "OK" reply with no group.
    if (notifications_.empty()) {
        return;
    }
    const FixtureElement notification = std::move(notifications_.front());
    notifications_.pop_front();
    // Type="Notification" comes first, followed by the notification's own attributes in their
    // order.
    NameValues attributes{{"Type", "Notification"}};
    attributes.insert(attributes.end(), notification.attributes.begin(), notification.attributes.end());
    exchange.document.trailing = groupXml(attributes, notification.items);
}

// Returns true when it handles the name, even if the command then fails, and false otherwise so
// that handle tries the stream commands.
bool SessionServer::dataCommand(Exchange& exchange) {
    const std::string& name = exchange.record.name;
    ReplyDocument& document = exchange.document;
    if (name == "GetAllViewsAndCameras") {
        document.items = itemsXml(fixtures_.viewsAndCameras);
    } else if (name == "GetViews") {
        // A missing ViewId is looked up as "", which has no entry in the standard fixtures.
        const auto view = fixtures_.subviews.find(exchange.parameter("ViewId").value_or(""));
        if (view == fixtures_.subviews.end()) {
            exchange.fail(unknownObject, "Unknown view");
        } else {
            document.items = itemsXml(view->second);
        }
    } else if (name == "GetOutputsAndEvents") {
        const auto camera = fixtures_.outputsAndEvents.find(exchange.parameter("CameraId").value_or(""));
        if (camera == fixtures_.outputsAndEvents.end()) {
            exchange.fail(unknownObject, "Unknown camera");
        } else {
            // Each group is written as an OEHeaderGroup at the end of Command, not inside Items.
            for (const auto& group : camera->second) {
                document.trailing += groupXml(group.attributes, group.items);
            }
        }
    } else if (name == "RequestActivation") {
        const std::string objectId = exchange.parameter("ObjectId").value_or("");
        // Searches only the direct items of every camera's groups, so output-1 and event-2 in the
        // standard fixtures are known; the reply carries nothing beyond its result.
        const bool known =
            std::any_of(fixtures_.outputsAndEvents.begin(), fixtures_.outputsAndEvents.end(), [&](const auto& camera) {
                return std::any_of(camera.second.begin(), camera.second.end(), [&](const FixtureElement& group) {
                    return findById(group.items, objectId) != nullptr;
                });
            });
        if (!known) {
            exchange.fail(unknownObject, "Unknown output or event");
        }
    } else if (name == "GetAlarmList") {
        // With an AlarmId the Items element holds that single alarm; without one it holds every
        // alarm.
        if (const auto alarmId = exchange.parameter("AlarmId")) {
            if (const FixtureElement* alarm = findById(fixtures_.alarms, *alarmId)) {
                document.items = itemXml(*alarm);
            } else {
                exchange.fail(unknownObject, "Unknown alarm");
            }
        } else {
            document.items = itemsXml(fixtures_.alarms);
        }
    } else if (name == "GetAlarmDataSettings") {
        document.items = itemsXml(fixtures_.alarmDataSettings);
    } else if (name == "AcknowledgeAlarm") {
        // Only checks that the alarm exists; its State attribute is left unchanged.
        if (!findById(fixtures_.alarms, exchange.parameter("Id").value_or(""))) {
            exchange.fail(unknownObject, "Unknown alarm");
        }
    } else {
        return false;
    }
    return true;
}

// Only open streams match, so a second CloseStream for the same id fails with "Unknown video id".
StreamInfo* SessionServer::findStream(std::string_view videoId) {
    for (auto& known : streams_) {
        if (!known.closed && equalIgnoringCase(known.videoId, videoId)) {
            return &known;
        }
    }
    return nullptr;
}

bool SessionServer::streamCommand(Exchange& exchange, Session& session) {
    const std::string& name = exchange.record.name;
    if (name == "RequestStream") {
        requestStream(exchange, session);
    } else if (name == "ChangeStream") {
        // ChangeStream only checks the id; nothing about the stream changes.
        if (!findStream(exchange.parameter("VideoId").value_or(""))) {
            exchange.fail(unknownObject, "Unknown video id");
        }
    } else if (name == "CloseStream") {
        StreamInfo* open = findStream(exchange.parameter("VideoId").value_or(""));
        if (!open) {
            exchange.fail(unknownObject, "Unknown video id");
        } else {
            // A closed stream stays in `streams_`, so streams() and stream() still report it.
            open->closed = true;
            if (streamHooks_.closed) {
                // The hook and the id are copied, so the call made after the unlock never touches
                // `streams_`.
                exchange.notifications.push_back([hook = streamHooks_.closed, videoId = open->videoId] { hook(videoId); });
            }
        }
    } else {
        return false;
    }
    return true;
}

void SessionServer::requestStream(Exchange& exchange, Session& session) {
    StreamInfo stream;
    stream.connectionId = session.info.connectionId;
    stream.parameters = exchange.record.parameters;
    const std::string signal = exchange.parameter("SignalType").value_or("");
    // An upload needs no camera and no MethodType; it gets a fresh VideoId and a push location.
    stream.upload = signal == "Upload";
    NameValues reply;
    if (stream.upload) {
        stream.videoId = newConnectionId();
        reply = {{"VideoId", stream.videoId}, {"VideoPushLocation", "Yes"}};
    } else {
        const auto method = exchange.parameter("MethodType");
        // For example, a SignalType of "Live" with no MethodType fails here with badRequest.
        if ((signal != "Live" && signal != "Playback") || (method != "Push" && method != "Pull")) {
            exchange.fail(badRequest, "Unknown SignalType or MethodType");
            return;
        }
        stream.cameraId = exchange.parameter("CameraId");
        // Cameras are searched in viewsAndCameras only, not in the subviews.
        const FixtureElement* camera = findCamera(fixtures_.viewsAndCameras, stream.cameraId.value_or(""));
        if (!camera) {
            exchange.fail(unknownObject, "Unknown camera");
            return;
        }
        stream.videoId = newConnectionId();
        // The camera's PTZ value is sent both as PTZ and as Preset.
        const std::string ptz = camera->attribute("PTZ").value_or("No");
        reply = {
            {"VideoId", stream.videoId},
            {"SrcWidth", std::to_string(sourceWidth_)},
            {"SrcHeight", std::to_string(sourceHeight_)},
            {"StreamType", exchange.parameter("StreamType").value_or("Segmented")},
            {"Live", camera->attribute("Live").value_or("No")},
            {"Playback", camera->attribute("Playback").value_or("No")},
            {"PTZ", ptz},
            {"Preset", ptz},
            {"Sequences", "Yes"},
            {"ExportAvi", "Yes"},
            {"ExportJpeg", "Yes"},
            {"OriginalSize", "No"},
        };
    }
    // The test's changes: left-out keys go, changed ones take their new text, new ones go at the end.
    NameValues changed;
    // For example, changes {PTZ: none, SrcWidth: "0", Extra: "1"} drop PTZ, put "0" in SrcWidth's
    // place and append Extra; appended keys follow the map's sorted order.
    for (const auto& [key, value] : reply) {
        const auto change = streamReplyChanges_.find(key);
        if (change == streamReplyChanges_.end()) {
            changed.emplace_back(key, value);
        } else if (change->second) {
            changed.emplace_back(key, *change->second);
        }
    }
    for (const auto& [key, value] : streamReplyChanges_) {
        // A removal for a key that the reply lacks adds nothing.
        if (value && !valueOf(reply, key)) {
            changed.emplace_back(key, *value);
        }
    }
    exchange.document.outputParams = std::move(changed);
    if (streamHooks_.opened) {
        // The closure copies `stream` before it is moved into `streams_` below.
        exchange.notifications.push_back([hook = streamHooks_.opened, stream] { hook(stream); });
    }
    // A stream is recorded only when the request succeeds; every failing path above returns before
    // this point.
    streams_.push_back(std::move(stream));
}

}  // namespace qvsdk::test
