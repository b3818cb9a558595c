#include "mail/imapclient.h"

#include "cardmail/cardmessage.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/vcard.h"
#include "mail/mailtexts.h"

#include <QDir>

#include <algorithm>

namespace {

// A response without its literals may be a line of this size; a literal (a whole message) up to
// 256 MB. Beyond either the server breaks the protocol or its limits.
constexpr qsizetype MaxLiteralBytes = 256 * 1024 * 1024;
// A part that can hold a card (text, a vCard) is small; one larger than this is read past
// without being kept, and said: memory stays bounded whatever a server sends.
constexpr qsizetype MaxCardPartBytes = 32 * 1024 * 1024;

// What marks a card in a message body: the card marker line, or a standard vCard.
// A card message up to this size is fetched whole; a larger one only in the parts that can hold a
// card (its structure says which).
constexpr qint64 WholeFetchBytes = 256 * 1024;

// The card marker, a vCard in text, or a part named *.vcf whatever its type (TEXT searches the
// MIME headers of the parts as well; a .vcf sent as application/octet-stream in Base64 is found by
// nothing else). Forwarded messages are searched as well.
const QByteArray CardSearch = "OR OR BODY \"" + QByteArray(CardMarker) + "\" BODY \"BEGIN:VCARD\" TEXT \".vcf\"";

} // namespace

ImapClient::ImapClient(QObject* parent) : MailboxClient(parent), m_connection(new MailConnection("imap ", this))
{
    connect(m_connection, &MailConnection::timedOut, this, &ImapClient::onTimeout);
    connect(m_connection, &MailConnection::connected, this, &ImapClient::onConnected);
    connect(m_connection, &MailConnection::readyRead, this, &ImapClient::onReadyRead);
    connect(m_connection, &MailConnection::disconnected, this, &ImapClient::onSocketDisconnected);
    connect(m_connection, &MailConnection::errorOccurred, this,
            [this](QAbstractSocket::SocketError error, const QString&) { onSocketError(error); });
    connect(m_connection, &MailConnection::encrypted, this, &ImapClient::onEncrypted);
}

ImapClient::~ImapClient() = default;

QByteArray ImapClient::identity(quint32 uidValidity, quint32 uid)
{
    return QByteArray::number(uidValidity) + '.' + QByteArray::number(uid);
}

void ImapClient::receive()
{
    start(Job::Receive);
}

void ImapClient::deleteReceived(const RetrievedMessage& message)
{
    const QList<QByteArray> parts = message.uidl.split('.');
    bool validityOk = false;
    bool uidOk = false;
    const quint32 validity = parts.size() == 2 ? parts[0].toUInt(&validityOk) : 0;
    const quint32 uid = parts.size() == 2 ? parts[1].toUInt(&uidOk) : 0;
    if (!validityOk || !uidOk || uid == 0)
        throw VelmoraError(MailText::notFromImapFolder());
    start(Job::Delete);
    m_deleteValidity = validity;
    m_deleteUid = uid;
}

void ImapClient::abort()
{
    m_abortRequested = true;
    if (m_step >= Step::Connecting && m_step <= Step::Open) {
        // Nothing read yet: a silent or slow server is not waited for.
        const bool wasConnected = isConnected();
        m_connection->closeQuietly(false);
        m_continuation.clear();
        m_response.clear();
        m_literalLeft = 0;
        if (wasConnected)
            emit disconnected();
        finish(Outcome::Cancelled);
        return;
    }
    if (fetching())
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_abortRequested && fetching())
                    complete();
            },
            Qt::QueuedConnection);
}

bool ImapClient::fetching() const
{
    return m_step >= Step::CheckKnown && m_step <= Step::FetchParts;
}

void ImapClient::start(Job job)
{
    if (isBusy())
        throw VelmoraError(MailText::mailboxBusy());
    rejectControlBytes(m_settings.user, "IMAP 邮箱帐户");
    rejectControlBytes(m_settings.password, "IMAP 邮箱密码");
    rejectControlBytes(m_settings.folder, "IMAP 文件夹");
    m_job = job;
    m_outcome = Outcome::None;
    m_failure = MailFailure();
    m_error = false;
    m_abortRequested = false;
    m_deleted = false;
    m_literalSkipped = false;
    m_searchContinues = false;
    m_unanswered.clear();
    m_skipped.clear();
    m_tag.clear();
    m_continuation.clear();
    m_response.clear();
    m_literalLeft = m_literalBytes = m_literalSize = 0;
    m_caps.clear();
    m_bye.clear();
    m_bytesRead = m_fetchedBytes = m_searchBytes = 0;
    m_uidValidity = m_uidNext = m_exists = 0;
    m_searched.clear();
    m_toFetch.clear();
    m_sizes.clear();
    m_large.clear();
    m_wholeUids.clear();
    m_partFetches.clear();
    m_partFetch.reset();
    m_fetched = 0;
    m_expunged = 0;
    m_step = Step::Connecting;
    m_connection->open(m_settings.host, m_settings.port, m_settings.security);
    m_connection->restartTimer(m_readTimeoutMs);
}

void ImapClient::send(Step step, const QByteArray& command, const QByteArray& traced)
{
    m_step = step;
    m_tag = "V" + QByteArray::number(++m_tagCount);
    m_connection->trace("C: " + m_tag + ' ' + (traced.isEmpty() ? command : traced));
    m_connection->write(m_tag + ' ' + command + "\r\n");
    m_connection->restartTimer(m_readTimeoutMs);
}

void ImapClient::onConnected()
{
    m_step = Step::Greeting;
    m_connection->restartTimer(m_readTimeoutMs);
    emit connected();
}

void ImapClient::onReadyRead()
{
    if (ended()) {
        m_connection->input().clear();
        return;
    }
    m_connection->noteIncoming(m_readTimeoutMs);
    readResponses();
}

void ImapClient::readResponses()
{
    LineBuffer& input = m_connection->input();
    QByteArray line;
    while (!ended()) {
        if (m_literalLeft > 0) {
            if (!takeLiteralBytes())
                return;
            continue;
        }
        if (!input.takeLine(line)) {
            if (input.pending() > MaxLineBytes) {
                if (m_response.isEmpty() && takeSearchPiece())
                    continue;
                return fail(MailFailure::Kind::Protocol, MailText::lineTooLong(server()));
            }
            if (!m_connection->fillInput())
                return;
            continue;
        }
        m_bytesRead += line.size() + 2;
        if (std::exchange(m_searchContinues, false))
            line.prepend("* SEARCH ");
        m_response += line;
        // A whole SEARCH answer of many UIDs may be longer than any other line (it is at most
        // what the connection reads ahead; a longer one is taken in pieces above).
        const bool search = m_literalBytes == 0 && m_response.startsWith("* SEARCH ");
        if (!search && m_response.size() - m_literalBytes > MaxLineBytes)
            return fail(MailFailure::Kind::Protocol, MailText::replyTooLong(server()));
        if (const auto literal = Imap::announcedLiteral(line)) {
            if (!expectLiteral(line, *literal))
                return;
            continue;
        }
        completeResponse();
    }
}

bool ImapClient::takeLiteralBytes()
{
    LineBuffer& input = m_connection->input();
    QByteArray discarded;
    const qsizetype took = input.takeBytes(m_literalSkipped ? discarded : m_response, m_literalLeft);
    m_bytesRead += took;
    m_literalLeft -= took;
    if (m_literalSize > 0 && (m_step == Step::Fetch || m_step == Step::FetchParts))
        emit retrieveProgress(int((m_literalSize - m_literalLeft) * 100 / m_literalSize));
    return took > 0 || m_connection->fillInput();
}

bool ImapClient::expectLiteral(const QByteArray& line, qsizetype size)
{
    const bool fetching = m_step == Step::Fetch || m_step == Step::FetchParts;
    if (fetching && size > MaxCardPartBytes) {
        // Read past, kept as an empty literal: the message is reported, the session goes on.
        m_response.chop(line.size() - line.lastIndexOf('{'));
        m_response += "{0}\r\n";
        m_literalLeft = m_literalSize = size;
        m_literalSkipped = true;
        return true;
    }
    if (size > MaxLiteralBytes - m_literalBytes || (!fetching && size > MaxCardPartBytes)) {
        fail(MailFailure::Kind::Protocol, MailText::replyTooLong(server()));
        return false;
    }
    m_response += "\r\n";
    m_response.reserve(m_response.size() + size + 64);
    m_literalLeft = m_literalSize = size;
    m_literalBytes += size;
    if (m_step == Step::Fetch && size > 0)
        emit beforeRetrieve(m_fetched + 1);
    return true;
}

void ImapClient::completeResponse()
{
    const QByteArray whole = std::exchange(m_response, QByteArray());
    m_literalBytes = m_literalSize = 0;
    const bool skipped = std::exchange(m_literalSkipped, false);
    m_connection->trace("S: " + (whole.size() > 300 ? whole.left(300) + "..." : whole));
    const std::optional<Imap::Response> response = Imap::parseResponse(whole);
    if (!response)
        return fail(MailFailure::Kind::Protocol, MailText::invalidReply(server()));
    if (response->isData("SEARCH"))
        m_searchBytes += whole.size() + 2;
    if (skipped)
        return skipTooLarge(*response);
    handleResponse(*response);
}

bool ImapClient::takeSearchPiece()
{
    // RFC 3501 §7.2.5: "* SEARCH" and the numbers, blank-separated; a folder of many cards
    // gives a line longer than any other, taken here up to its last whole number.
    LineBuffer& input = m_connection->input();
    const QByteArrayView waiting = input.peek();
    const QByteArrayView head("* SEARCH ");
    if (!m_searchContinues &&
        !(waiting.size() > head.size() && waiting.first(head.size()).compare(head, Qt::CaseInsensitive) == 0))
        return false;
    const qsizetype lastBlank = waiting.lastIndexOf(' ');
    if (lastBlank <= 0)
        return false;
    QByteArray piece;
    input.takeBytes(piece, lastBlank + 1);
    m_bytesRead += piece.size();
    m_searchBytes += piece.size();
    if (!m_searchContinues)
        piece.remove(0, head.size());
    for (const QByteArray& word : piece.split(' ')) {
        bool ok = false;
        const quint32 uid = word.toUInt(&ok);
        if (ok && uid > 0)
            m_searched.push_back(uid);
    }
    m_searchContinues = true;
    return true;
}

void ImapClient::skipTooLarge(const Imap::Response& response)
{
    const Imap::Item* uidItem = Imap::fetchAttribute(response, "UID");
    if (!uidItem || !uidItem->number() || !m_unanswered.count(*uidItem->number()))
        return;
    const quint32 uid = *uidItem->number();
    m_unanswered.erase(uid); // answered: too large to hold a card that can be read
    m_skipped << QStringLiteral("UID %1").arg(uid);
}

void ImapClient::handleResponse(const Imap::Response& response)
{
    switch (response.type) {
    case Imap::Response::Type::Continuation:
        if (!m_continuation.isEmpty()) {
            m_connection->trace("C: (continuation)");
            m_connection->write(std::exchange(m_continuation, QByteArray()) + "\r\n");
        }
        return;
    case Imap::Response::Type::Untagged:
        return handleUntagged(response);
    case Imap::Response::Type::Tagged:
        // RFC 3501 §2.2.2: a completion names the tag of a command we sent; any other is no
        // server's answer, and waiting for ours would last for ever.
        if (response.tag != m_tag)
            return fail(MailFailure::Kind::Protocol, MailText::invalidReply(server()));
        handleCompletion(response);
        return;
    }
}

void ImapClient::handleUntagged(const Imap::Response& response)
{
    if (response.codeArgument("CAPABILITY")) {
        m_caps.clear();
        for (size_t i = 1; i < response.code.size(); ++i)
            m_caps.insert(response.code[i].text.toUpper());
    }
    if (const Imap::Item* v = response.codeArgument("UIDVALIDITY"); v && v->number())
        m_uidValidity = *v->number();
    if (const Imap::Item* n = response.codeArgument("UIDNEXT"); n && n->number())
        m_uidNext = *n->number();

    if (m_step == Step::Greeting) {
        if (response.status == "OK")
            return afterGreeting();
        if (response.status == "PREAUTH") {
            m_step = Step::Login; // RFC 3501 §7.1.4: logged in already
            return m_caps.empty() ? send(Step::Login, "CAPABILITY") : open();
        }
        return endQuietly(MailText::serviceRefused(server(), response.text));
    }
    if (response.status == "BYE") {
        m_bye = response.text; // the server closes the connection: said when it does
        return;
    }
    if (!response.status.isEmpty())
        return;
    if (response.data.front().isAtom("CAPABILITY")) {
        m_caps.clear();
        for (size_t i = 1; i < response.data.size(); ++i)
            m_caps.insert(response.data[i].text.toUpper());
    } else if (response.data.front().isAtom("SEARCH")) {
        for (size_t i = 1; i < response.data.size(); ++i)
            if (const auto uid = response.data[i].number())
                m_searched.push_back(*uid);
    } else if (response.data.size() >= 2 && response.data[1].isAtom("EXISTS") && response.data[0].number()) {
        m_exists = *response.data[0].number();
    } else if (response.data.size() >= 2 && response.data[1].isAtom("EXPUNGE")) {
        ++m_expunged;
    } else if (response.data.size() >= 3 && response.data[1].isAtom("FETCH")) {
        onFetch(response);
    }
}

void ImapClient::onFetch(const Imap::Response& response)
{
    const Imap::Item* uidItem = Imap::fetchAttribute(response, "UID");
    if (!uidItem || !uidItem->number())
        return; // flags that changed meanwhile
    const quint32 uid = *uidItem->number();
    if (!m_unanswered.count(uid))
        return; // a message that was not asked for (RFC 3501 §7.4.2 allows unsolicited FETCH)
    switch (m_step) {
    case Step::Sizes:
        if (const Imap::Item* size = Imap::fetchAttribute(response, "RFC822.SIZE"); size && size->number()) {
            m_sizes[uid] = *size->number();
            (*size->number() > WholeFetchBytes ? m_large : m_wholeUids).push_back(uid);
        }
        return;
    case Step::Structure:
        if (const Imap::Item* structure = Imap::fetchAttribute(response, "BODYSTRUCTURE")) {
            Imap::PartPlan plan = Imap::planFetch(*structure);
            if (plan.whole)
                m_wholeUids.push_back(uid);
            else if (!plan.sections.isEmpty())
                m_partFetches.push_back({uid, std::move(plan)});
            else
                m_unanswered.erase(uid); // no part that can hold a card: nothing to fetch
        }
        return;
    case Step::Fetch:
        if (const Imap::Item* body = Imap::fetchAttribute(response, "BODY[]")) {
            m_fetchedBytes += body->text.size();
            keepFetched(uid, ParseRetrievedMessage(body->text));
        }
        return;
    case Step::FetchParts: {
        const Imap::Item* header = Imap::fetchAttribute(response, "BODY[HEADER]");
        if (!m_partFetch || m_partFetch->uid != uid || !header)
            return;
        std::vector<std::pair<QByteArray, QByteArray>> parts;
        qint64 bytes = header->text.size();
        for (const QByteArray& section : m_partFetch->plan.sections) {
            const Imap::Item* mime = Imap::fetchAttribute(response, QByteArray("BODY[" + section + ".MIME]"));
            const Imap::Item* body = Imap::fetchAttribute(response, QByteArray("BODY[" + section + "]"));
            if (!mime || !body)
                return fail(MailFailure::Kind::Protocol, MailText::invalidReply(server()));
            parts.emplace_back(mime->text, body->text);
            bytes += mime->text.size() + body->text.size();
        }
        m_fetchedBytes += bytes;
        keepFetched(uid, ParseRetrievedMessage(Imap::assembleParts(header->text, m_partFetch->plan.boundary, parts)));
        return;
    }
    default:
        return; // what was not asked for
    }
}

void ImapClient::listCards()
{
    m_messages.clear();
    m_messages.reserve(m_cache.cards.size());
    for (const auto& [uid, card] : m_cache.cards) {
        RetrievedMessage m = card;
        m.number = int(m_messages.size()) + 1;
        m.uidl = identity(m_uidValidity, uid);
        m_messages.push_back(std::move(m));
    }
}

void ImapClient::keepFetched(quint32 uid, RetrievedMessage&& message)
{
    m_unanswered.erase(uid);
    const auto size = m_sizes.find(uid);
    if (size != m_sizes.end())
        message.size = size->second;
    ++m_fetched;
    emit retrieveProgress(100);
    // The search found the marker somewhere in the body; only a message that is a card is kept.
    if (message.isCardMessage())
        m_cache.cards[uid] = std::move(message);
}

void ImapClient::handleCompletion(const Imap::Response& response)
{
    // Unmarking and logging out end the operation whatever the server answers.
    if (response.status != "OK" && m_step != Step::Unmark && m_step != Step::Logout)
        return refused(response);
    switch (m_step) {
    case Step::Capability:
        return afterCapabilities();
    case Step::StartTls:
        m_step = Step::TlsHandshake;
        m_connection->trace("-- starting TLS");
        m_connection->startTls();
        return;
    case Step::Login:
        // RFC 3501 §6.2.3: the capabilities may change with the login; they may come with its OK.
        if (response.codeArgument("CAPABILITY"))
            handleUntagged(response);
        return open();
    case Step::Open:
        return afterOpen();
    case Step::CheckKnown:
        return afterCheckKnown();
    case Step::SearchNew:
        return afterSearchNew();
    case Step::Sizes:
    case Step::Structure:
    case Step::Fetch:
    case Step::FetchParts:
        return afterFetchStep();
    case Step::Store:
        return afterStore();
    case Step::SearchDeleted:
        return afterSearchDeleted();
    case Step::Expunge:
        return afterExpunge();
    case Step::Unmark:
        return logout();
    case Step::Logout:
        closeConnection();
        return finish(Outcome::Completed);
    default:
        return;
    }
}

void ImapClient::refused(const Imap::Response& response)
{
    switch (m_step) {
    case Step::Capability:
        return endQuietly(MailText::serviceRefused(server(), response.text));
    case Step::StartTls:
        return fail(MailFailure::Kind::Tls,
                    m_connection->tlsFailedText(MailText::startTlsRefused(QString::fromLatin1(response.text))));
    case Step::Login:
        return endQuietly(MailText::loginRefused(server(), response.text));
    default:
        break;
    }
    QByteArray command = "UID FETCH";
    if (m_step == Step::Open)
        command = openCommand();
    else if (m_step == Step::CheckKnown || m_step == Step::SearchNew || m_step == Step::SearchDeleted)
        command = "UID SEARCH";
    else if (m_step == Step::Store)
        command = "UID STORE";
    else if (m_step == Step::Expunge)
        command = "EXPUNGE";
    fail(MailFailure::Kind::Refused, MailText::commandRefused(server(), command, response.text));
}

// ---- Receive: what each answer leads to ----

void ImapClient::afterCheckKnown()
{
    // Known cards that are gone from the server are forgotten.
    const std::set<quint32> present(m_searched.begin(), m_searched.end());
    for (auto it = m_cache.cards.begin(); it != m_cache.cards.end();)
        it = present.count(it->first) ? std::next(it) : m_cache.cards.erase(it);
    searchNew();
}

void ImapClient::afterSearchNew()
{
    m_toFetch.clear();
    for (const quint32 uid : m_searched)
        if (uid > m_cache.highestUid && !m_cache.cards.count(uid))
            m_toFetch.push_back(uid);
    std::sort(m_toFetch.begin(), m_toFetch.end());
    m_toFetch.erase(std::unique(m_toFetch.begin(), m_toFetch.end()), m_toFetch.end());
    fetchNew();
}

void ImapClient::afterFetchStep()
{
    if (m_step == Step::Sizes && !m_large.empty() && !m_abortRequested)
        return send(Step::Structure, "UID FETCH " + Imap::uidSet(m_large) + " (UID BODYSTRUCTURE)");
    if (m_step == Step::Sizes || m_step == Step::Structure)
        return fetchWhole();
    fetchParts();
}

// ---- Delete: what each answer leads to ----

void ImapClient::afterSearchDeleted()
{
    const bool oursAlone =
        std::all_of(m_searched.begin(), m_searched.end(), [this](quint32 uid) { return uid == m_deleteUid; });
    if (oursAlone)
        return send(Step::Expunge, "EXPUNGE");
    // EXPUNGE would take the others as well: ours is unmarked again and nothing is deleted.
    m_failure = m_connection->failure(MailFailure::Kind::Refused, MailText::imapCannotDeleteAlone(server()));
    m_error = true;
    send(Step::Unmark, "UID STORE " + QByteArray::number(m_deleteUid) + " -FLAGS.SILENT (\\Deleted)");
}

void ImapClient::afterExpunge()
{
    m_deleted = m_expunged > 0;
    if (m_deleted) {
        ImapCardCache cache = ImapCardCache::load(stateFile());
        if (cache.uidValidity == m_deleteValidity && cache.cards.erase(m_deleteUid) > 0) {
            try {
                cache.save(stateFile());
            } catch (const VelmoraError&) {
                // the entry goes at the next receive, which finds the message gone
            }
        }
    }
    logout();
}

// ---- Login ----

void ImapClient::afterGreeting()
{
    if (m_caps.empty())
        return send(Step::Capability, "CAPABILITY");
    afterCapabilities();
}

void ImapClient::afterCapabilities()
{
    if (m_settings.security == MailSecurity::StartTls && !m_connection->isEncrypted()) {
        // RFC 2595 §3.1: STARTTLS only when offered; the login never goes out in plain text.
        if (!m_caps.count("STARTTLS"))
            return fail(MailFailure::Kind::Tls, m_connection->tlsFailedText(MailText::noStartTls()));
        return send(Step::StartTls, "STARTTLS");
    }
    login();
}

void ImapClient::onEncrypted()
{
    m_connection->trace("-- TLS established");
    if (m_step != Step::TlsHandshake)
        return;
    // RFC 3501 §6.2.1: what the server said before the upgrade is forgotten and asked for again.
    m_caps.clear();
    send(Step::Capability, "CAPABILITY");
}

void ImapClient::login()
{
    if (m_caps.count("LOGINDISABLED"))
        return endQuietly(MailText::loginRefused(server(), "LOGINDISABLED"));
    if (m_caps.count("AUTH=PLAIN")) {
        // RFC 4616: authorization id (none), user and password, NUL between them.
        const QByteArray plain = QByteArray('\0' + m_settings.user + '\0' + m_settings.password).toBase64();
        if (m_caps.count("SASL-IR"))
            return send(Step::Login, "AUTHENTICATE PLAIN " + plain, "AUTHENTICATE PLAIN ********");
        m_continuation = plain;
        return send(Step::Login, "AUTHENTICATE PLAIN");
    }
    const QByteArray& user = m_settings.user;
    const QByteArray& password = m_settings.password;
    if (!Imap::needsLiteral(user) && !Imap::needsLiteral(password))
        return send(Step::Login, "LOGIN " + Imap::quoted(user) + ' ' + Imap::quoted(password),
                    "LOGIN " + Imap::quoted(user) + " ********");
    // 8-bit text goes as literals; without LITERAL+ the server must ask for the rest ("+").
    if (!m_caps.count("LITERAL+"))
        return endQuietly(MailText::loginRefused(server(), "8-bit user name or password needs LITERAL+"));
    send(Step::Login,
         "LOGIN {" + QByteArray::number(user.size()) + "+}\r\n" + user + " {" + QByteArray::number(password.size()) +
             "+}\r\n" + password,
         "LOGIN {literal} ********");
}

// ---- Receive ----

void ImapClient::open()
{
    // RFC 3501 §6.3.2: EXAMINE opens the folder read-only, so that listing never changes a flag;
    // a delete needs SELECT.
    m_searched.clear();
    send(Step::Open, openCommand());
}

QByteArray ImapClient::folderName() const
{
    const QByteArray name = Imap::mailboxName(Gbk::toUnicode(m_settings.folder));
    return Imap::quoted(name);
}

void ImapClient::afterOpen()
{
    if (m_job == Job::Delete) {
        // RFC 3501 §2.3.1.1: with another UIDVALIDITY the UID names another message, or none.
        if (m_uidValidity != m_deleteValidity)
            return logout();
        return send(Step::Store, "UID STORE " + QByteArray::number(m_deleteUid) + " +FLAGS.SILENT (\\Deleted)");
    }
    m_cache = ImapCardCache::load(stateFile());
    if (m_cache.uidValidity != m_uidValidity) {
        m_cache = ImapCardCache();
        m_cache.uidValidity = m_uidValidity;
    }
    if (m_exists == 0) {
        m_cache.cards.clear();
        return searchNew();
    }
    // Nothing came (UIDNEXT as before) and so nothing went either (as many messages as before):
    // the known cards are all there.
    const bool unchanged = m_uidNext != 0 && m_cache.uidNext == m_uidNext && m_cache.exists == m_exists;
    if (m_cache.cards.empty() || unchanged)
        return searchNew();
    std::vector<quint32> known;
    for (const auto& [uid, card] : m_cache.cards)
        known.push_back(uid);
    m_searched.clear();
    send(Step::CheckKnown, "UID SEARCH UID " + Imap::uidSet(known));
}

void ImapClient::searchNew()
{
    m_searched.clear();
    // Nothing new when the next UID is the one after the highest looked at.
    if (m_exists == 0 || (m_uidNext != 0 && m_uidNext <= m_cache.highestUid + 1))
        return fetchNew();
    send(Step::SearchNew, "UID SEARCH UID " + QByteArray::number(m_cache.highestUid + 1) + ":* " + CardSearch);
}

void ImapClient::fetchNew()
{
    if (m_toFetch.empty() || m_abortRequested)
        return afterFetch();
    m_unanswered.insert(m_toFetch.begin(), m_toFetch.end());
    // First the sizes: small messages are fetched whole, large ones in the parts that can hold a card.
    send(Step::Sizes, "UID FETCH " + Imap::uidSet(m_toFetch) + " (UID RFC822.SIZE)");
}

void ImapClient::fetchWhole()
{
    if (m_wholeUids.empty() || m_abortRequested)
        return fetchParts();
    std::sort(m_wholeUids.begin(), m_wholeUids.end());
    send(Step::Fetch, "UID FETCH " + Imap::uidSet(m_wholeUids) + " (UID BODY.PEEK[])");
}

void ImapClient::fetchParts()
{
    if (m_partFetches.empty() || m_abortRequested) {
        m_partFetch.reset();
        return afterFetch();
    }
    m_partFetch = std::move(m_partFetches.front());
    m_partFetches.pop_front();
    QByteArray items = "UID BODY.PEEK[HEADER]";
    for (const QByteArray& section : m_partFetch->plan.sections)
        items += " BODY.PEEK[" + section + ".MIME] BODY.PEEK[" + section + "]";
    emit beforeRetrieve(m_fetched + 1);
    send(Step::FetchParts, "UID FETCH " + QByteArray::number(m_partFetch->uid) + " (" + items + ")");
}

void ImapClient::afterFetch()
{
    // Every message up to UIDNEXT - 1 has been looked at now; after an abort the search is done
    // again next time (the cards fetched meanwhile are kept and not fetched twice).
    if (!m_abortRequested) {
        // The search looked at every message up to UIDNEXT - 1, but a server may name a UIDNEXT
        // far ahead of its messages: only the UIDs it gave count, and none at or above one it
        // was asked for and left out.
        quint32 highest = m_cache.highestUid;
        for (const quint32 uid : m_searched)
            highest = std::max(highest, uid);
        if (!m_unanswered.empty())
            highest = std::min(highest, *m_unanswered.begin() - 1);
        m_cache.highestUid = std::max(m_cache.highestUid, highest);
        m_cache.uidNext = m_uidNext;
        m_cache.exists = m_exists;
    }
    listCards();
    QString said;
    if (!m_skipped.isEmpty())
        said = MailText::partsTooLarge(server(), m_skipped, MaxCardPartBytes >> 20);
    // Asked for and left out of the answers: not looked at (see above), so the next receive asks again.
    if (!m_abortRequested && !m_unanswered.empty())
        said = MailText::alsoSaid(said, MailText::messagesLeftOut(server(), int(m_unanswered.size())));
    MailFailure::Kind kind = MailFailure::Kind::Protocol;
    if (!m_stateFolder.isEmpty()) {
        try {
            QDir().mkpath(m_stateFolder);
            m_cache.save(stateFile());
        } catch (const VelmoraError& error) {
            // The cards are all listed; only the next receive will fetch them again. Said, not hidden.
            kind = said.isEmpty() ? MailFailure::Kind::Refused : kind;
            said = MailText::alsoSaid(said, error.text());
        }
    }
    if (!said.isEmpty()) {
        m_failure = m_connection->failure(kind, said);
        m_error = true;
    }
    logout();
}

// ---- Delete ----

void ImapClient::afterStore()
{
    if (m_caps.count("UIDPLUS")) // RFC 4315 §2.1: expunges only the messages of the set
        return send(Step::Expunge, "UID EXPUNGE " + QByteArray::number(m_deleteUid));
    m_searched.clear();
    send(Step::SearchDeleted, "UID SEARCH DELETED");
}

// ---- Ends ----

void ImapClient::logout()
{
    if (!m_awaitLogout && m_job == Job::Receive) {
        complete();
        return;
    }
    send(Step::Logout, "LOGOUT");
}

QString ImapClient::server() const
{
    return MailText::server("IMAP", m_settings.host, m_settings.port);
}

QByteArray ImapClient::openCommand() const
{
    return (m_job == Job::Delete ? "SELECT " : "EXAMINE ") + folderName();
}

QString ImapClient::stateFile() const
{
    if (m_stateFolder.isEmpty())
        return {};
    return m_stateFolder + QLatin1Char('/') +
           ImapCacheFileName(m_settings.host, m_settings.port, m_settings.user, m_settings.folder);
}

void ImapClient::onSocketDisconnected()
{
    if (ended())
        return;
    readResponses();
    if (ended())
        return;
    if (m_step == Step::Logout && m_connection->tlsFailureText().isEmpty()) {
        closeConnection();
        return finish(Outcome::Completed);
    }
    endWith(m_connection->failureFor(ConnectionEvent::Disconnected, sessionPoint()));
}

void ImapClient::onSocketError(QAbstractSocket::SocketError error)
{
    if (!ended())
        endWith(m_connection->failureFor(ConnectionEvent::Error, sessionPoint(), error));
}

void ImapClient::onTimeout()
{
    if (!ended())
        endWith(m_connection->failureFor(ConnectionEvent::TimedOut, sessionPoint()));
}

SessionPoint ImapClient::sessionPoint() const
{
    return {server(), m_step == Step::Connecting, m_step > Step::Login, m_readTimeoutMs, m_bye};
}

void ImapClient::endWith(const std::optional<MailFailure>& failure)
{
    if (!failure)
        return;
    if (failure->kind == MailFailure::Kind::NoLogin)
        return endQuietly(failure->text);
    fail(failure->kind, failure->text);
}

void ImapClient::endQuietly(const QString& reason)
{
    m_error = true;
    m_failure = m_connection->failure(MailFailure::Kind::NoLogin, reason);
    closeConnection();
    finish(Outcome::NotLoggedIn);
}

void ImapClient::fail(MailFailure::Kind kind, const QString& text)
{
    m_error = true;
    m_failure = m_connection->failure(kind, text);
    closeConnection();
    finish(Outcome::Failed);
}

void ImapClient::complete()
{
    if (m_job == Job::Receive && m_abortRequested && m_step != Step::Logout) {
        // Cut short: the cards known so far are listed, those fetched meanwhile included.
        m_toFetch.clear();
        listCards();
    }
    closeConnection();
    finish(Outcome::Completed);
}

void ImapClient::closeConnection()
{
    const bool wasConnected = isConnected();
    if (wasConnected && m_step != Step::Logout) {
        const QByteArray tag = "V" + QByteArray::number(++m_tagCount);
        m_connection->trace("C: " + tag + " LOGOUT");
        m_connection->write(tag + " LOGOUT\r\n");
    }
    m_connection->closeQuietly(wasConnected);
    m_continuation.clear();
    m_response.clear();
    m_literalLeft = 0;
    if (wasConnected)
        emit disconnected();
}

void ImapClient::finish(Outcome outcome)
{
    m_step = Step::Idle;
    m_job = Job::None;
    m_outcome = outcome;
    m_connection->input().clear();
    if (outcome == Outcome::Failed)
        emit failed(m_failure.text);
    emit finished();
}
