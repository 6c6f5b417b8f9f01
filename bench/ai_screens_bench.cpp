// The assistant's chat screen on the embedded back end with the language-model double: how long the event
// loop goes without running while a 10,000-character answer streams into the chat in 1,000 pieces (the
// longest frame), and how long the list of a user's 200 conversations takes from opening the screen to its
// first painted frame.
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "ai_double/ai_double.h"
#include "core/providers/providers.h"
#include "features/ai/services/ai_http_providers.h"
#include "features/ai/services/ai_providers.h"
#include "features/ai/services/ai_settings.h"
#include "features/ai/presentation/campus_sage_screen.h"
#include "core/session/app_user.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace veltra;
using namespace veltra::ai;

namespace {

bool spinUntil(const std::function<bool()> &condition, int limitMs)
{
    return benchsupport::waitUntil(condition, limitMs);
}

} // namespace

// Runs straight through: seed the store, open the screen and time the list, then stream one answer
// and time the event loop. A step that fails or runs out of time ends the program with 1. The
// targets are only printed, so a slow run still returns 0.
int main(int argc, char **argv)
{
    // Has to be set before QApplication is constructed, because Qt picks its platform plugin
    // there. The offscreen plugin lets the widgets paint without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("VELTRA_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    // Declared before the back end, so it is destroyed after it and the database file's folder
    // outlives the store that uses it.
    QTemporaryDir folder;
    auto backend = platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
    tools::AiDouble model;
    if (!backend || !model.start()) {
        std::fprintf(stderr, "back end or model double did not start\n");
        return 1;
    }
    auto raw = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
    qputenv("VELTRA_SECRET_GEMINI_API_KEY", "bench-key");
    AiSettings settings;
    settings.providerId = AiProviderId::gemini;
    settings.streaming = true;
    // One turn is sent here, so a limit of a million keeps the daily quota out of the measurement.
    settings.dailyRequestLimit = 1000000;
    // The document is named after the school, S1, which must stay the schoolId of the signed-in
    // user below.
    if (!QCoro::waitFor(raw->set(QStringLiteral("ai_settings/S1"), settings.toJson()))) {
        return 1;
    }
    const Timestamp now = Timestamp::now();
    // Seeds 200 conversations of 20 messages, even ones from the user and odd ones from the
    // assistant. Every tenth is pinned, 20 in all, and all carry the same time. The owner, school
    // and persona match the user signed in below; the wait for 200 rows depends on that.
    for (int c = 0; c < 200; ++c) {
        Json messages = Json::array();
        for (int m = 0; m < 20; ++m) {
            messages.push_back(Json {{"id", QStringLiteral("m%1").arg(m).toStdString()}, {"role", m % 2 ? "assistant" : "user"},
                                     {"content", QStringLiteral("Message %1 about fees and buses").arg(m).toStdString()},
                                     {"timestamp", platform::cloud::timestampValue(now)}});
        }
        const Json doc {{"title", QStringLiteral("Chat %1 about the term's fee reminders").arg(c).toStdString()},
                        {"userId", "u1"}, {"schoolId", "S1"}, {"rolePersona", "teacher"}, {"messages", messages},
                        {"pinned", c % 10 == 0}, {"deleted", false}, {"updatedAt", platform::cloud::timestampValue(now)}};
        if (!QCoro::waitFor(raw->set(QStringLiteral("campus_sage_conversations/c%1").arg(c), doc))) {
            return 1;
        }
    }
    // Keeps the HTTP provider factories in use and changes just the base address, so the request
    // goes through the provider's own code to the local double.
    AiEndpoints endpoints;
    endpoints.geminiBaseUrl = model.baseUrl();
    providers::ProviderContainer container(std::vector<providers::Override> {
        saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::shared_ptr<platform::DocumentStore>(raw)),
        aiProviderFactoriesProvider.overrideWithValue(httpAiProviderFactories(endpoints)),
        auth::authProvider.overrideWith([](providers::Ref &) {
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        })});
    auth::AppUser user;
    user.uid = QStringLiteral("u1");
    user.role = auth::UserRole::teacher;
    user.schoolId = QStringLiteral("S1");
    user.approved = true;
    // The notifier was built with null services, so the signed-in state is set directly, without a
    // sign-in. It has to be in place before the screen is constructed.
    container.read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));

    // The list of 200 conversations: from opening the screen to its first painted frame with every row.
    QElapsedTimer open;
    // Started before the constructor, so building the screen counts towards the time as well as
    // loading and painting.
    open.start();
    CampusSageScreen screen(container);
    screen.resize(1200, 800);
    screen.show();
    if (!spinUntil([&] { return screen.conversationIds().size() == 200; }, 10000)) {
        std::fprintf(stderr, "the list did not load\n");
        return 1;
    }
    // grab() renders the whole widget before it returns, so the elapsed time read next includes
    // painting and not just the arrival of the data.
    screen.grab();
    const qint64 listMs = open.elapsed();

    // Streaming: 1,000 pieces of 10 characters; a 1 ms timer measures the longest time the loop was away.
    tools::AiDouble::Reply reply;
    reply.parts.clear();
    for (int i = 0; i < 1000; ++i) {
        // Both pieces are 10 characters long, the line break included, so 1,000 of them make
        // 10,000. Every eighth is bold and ends the line, which gives the chat 125 formatted lines
        // to lay out.
        reply.parts.push_back(i % 8 == 7 ? std::string("**bold** \n") : std::string("abcdefghi "));
    }
    model.setReply(reply);
    screen.selectConversation(QStringLiteral("c5"));
    QElapsedTimer frame;
    qint64 longest = 0;
    qint64 longestWhileStreaming = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // restart() returns the milliseconds since the previous tick and begins the next gap in
        // one step. An idle loop gives about 1; a larger value means that something kept the loop
        // from running.
        const qint64 gap = frame.restart();
        longest = std::max(longest, gap);
        // The second maximum takes gaps that end while the turn is still being sent. A pause that
        // ends after that, such as the stored answer replacing the streamed one, shows up in the
        // overall maximum alone.
        if (screen.isSending()) {
            longestWhileStreaming = std::max(longestWhileStreaming, gap);
        }
    });
    screen.findChild<QLineEdit *>(QStringLiteral("sageInput"))->setText(QStringLiteral("Write a long answer"));
    QElapsedTimer total;
    total.start();
    screen.send();
    // Must come before the timer starts, since restart() needs a running QElapsedTimer. As it
    // follows send(), the time inside that call counts in the total but not as a gap.
    frame.start();
    tick.start();
    // Waits for sending to begin and then for it to end. With the second wait alone, a turn that
    // had not yet begun would look finished.
    if (!spinUntil([&] { return screen.isSending(); }, 10000) || !spinUntil([&] { return !screen.isSending(); }, 60000)) {
        std::fprintf(stderr, "the answer did not stream\n");
        return 1;
    }
    tick.stop();
    const qint64 streamMs = total.elapsed();
    const QStringList bubbles = screen.bubbleTexts();
    // The last bubble is taken as the answer; an empty list gives 0, because back() must not be
    // called on it.
    const qsizetype answer = bubbles.isEmpty() ? 0 : bubbles.back().size();
    // A failed turn also ends the sending state, so the wait above cannot tell it from a finished
    // one. The message shows that the figures below belong to a failed turn.
    if (!screen.errorText().isEmpty()) {
        std::printf("the turn failed: %s\n", qPrintable(screen.errorText()));
    }
    std::printf("conversation list of 200: first painted frame after %lld ms (target under 100 ms)\n",
                static_cast<long long>(listMs));
    std::printf("streaming %lld characters in 1000 pieces: %lld ms in all, longest frame %lld ms while the answer "
                "streams, %lld ms with the stored answer replacing it (target under 50 ms)\n",
                static_cast<long long>(answer), static_cast<long long>(streamMs),
                static_cast<long long>(longestWhileStreaming), static_cast<long long>(longest));
    return 0;
}
