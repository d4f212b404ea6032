#include "cli/mqtt/mqttpublisher.h"
#include "mosquittobroker.h"
#include "mqttwatcher.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QtTest>

namespace {

BrokerSettings settingsFor(const MosquittoBroker &broker, qsizetype queueCapacity = 6000)
{
    QString error;
    BrokerSettings settings;
    settings.url = *MqttUrl::parse(broker.url(QStringLiteral("lab")), &error);
    settings.queueCapacity = queueCapacity;
    return settings;
}

QByteArray numbered(int n)
{
    return "{\"n\":" + QByteArray::number(n) + '}';
}

// A simulated board at 20 frames/s; its first line is its pseudo-terminal's path.
QString startBoard(QProcess &board)
{
    board.start(QStringLiteral(KELDRO_SIM_PATH),
                {QStringLiteral("--interval"), QStringLiteral("50")});
    board.waitForReadyRead(10000);
    return QString::fromLocal8Bit(board.readLine()).trimmed();
}

// What Home Assistant shows for a binary sensor's template and an MQTT payload: the
// template rendered by Jinja, with value_json only for a payload that is JSON.
QString renderedTemplate(const QString &valueTemplate, const QByteArray &payload)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import jinja2, json, sys\n"
                                 "payload = sys.argv[2]\n"
                                 "try:\n    extra = {'value_json': json.loads(payload)}\n"
                                 "except ValueError:\n    extra = {}\n"
                                 "print(jinja2.Template(sys.argv[1]).render(value=payload, "
                                 "**extra), end='')"),
                  valueTemplate, QString::fromUtf8(payload)});
    python.waitForFinished(10000);
    return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
}

QList<QByteArray> numberedRange(int from, int to)
{
    QList<QByteArray> result;
    for (int n = from; n < to; ++n)
        result.append(numbered(n));
    return result;
}

} // namespace

class TestMqtt : public QObject
{
    Q_OBJECT

private slots:
    void parsesUrls_data();
    void parsesUrls();
    void readsAuthFile_data();
    void readsAuthFile();
    void deliversEveryMessageOnceInOrder();
    void brokerRestartedMidRun_losesNothing();
    void brokerAbsentAtStart_keepsNewestWithinBound();
    void credentials_data();
    void credentials();
    void cliRecord_publishesTheRowsThenTheLastWill_data();
    void cliRecord_publishesTheRowsThenTheLastWill();
    void cliRecord_exitStatus_data();
    void cliRecord_exitStatus();
    void cliRecordLimits_publishesEventsAndRetainedAlarm();
    void cliRecordAgain_replacesWhatTheFirstRunRetained_data();
    void cliRecordAgain_replacesWhatTheFirstRunRetained();
    void cliRecord_publishesRetainedHealth();
};

void TestMqtt::parsesUrls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parsed"); // toString(), or empty for a refusal
    QTest::newRow("host, port, two levels") << "mqtt://broker.lab:1884/lab/rack1/"
                                            << "mqtt://broker.lab:1884/lab/rack1";
    QTest::newRow("tls, default port and prefix") << "mqtts://broker"
                                                  << "mqtts://broker:8883/keldro";
    QTest::newRow("ipv6") << "mqtt://[::1]/x"
                          << "mqtt://[::1]:1883/x";
    QTest::newRow("other scheme") << "http://broker/x"
                                  << "";
    QTest::newRow("no scheme") << "broker:1883"
                               << "";
    QTest::newRow("no host") << "mqtt:///x"
                             << "";
    QTest::newRow("credentials") << "mqtt://user:secret@broker/x"
                                 << "";
    QTest::newRow("wildcard") << "mqtt://broker/lab/+/x"
                              << "";
    QTest::newRow("port too large") << "mqtt://broker:99999/x"
                                    << "";
    QTest::newRow("query") << "mqtt://broker/x?qos=1"
                           << "";
}

void TestMqtt::parsesUrls()
{
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    QString error;
    const std::optional<MqttUrl> url = MqttUrl::parse(text, &error);
    QCOMPARE(url ? url->toString() : QString(), parsed);
    QCOMPARE(error.isEmpty(), !parsed.isEmpty());
}

void TestMqtt::readsAuthFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("user"); // empty: refused
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("two lines") << QByteArray("user=alice\npassword= s3 cret\n")
                               << QByteArray("alice") << QByteArray(" s3 cret");
    QTest::newRow("comments, CRLF") << QByteArray("# broker\r\n\r\nuser = bob\r\npassword=x\r\n")
                                    << QByteArray("bob") << QByteArray("x");
    QTest::newRow("colon form") << QByteArray("alice:secret\n") << QByteArray() << QByteArray();
    QTest::newRow("no user") << QByteArray("password=x\n") << QByteArray() << QByteArray();
}

void TestMqtt::readsAuthFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(content);
    file.close();
    QString error;
    const std::optional<MqttCredentials> credentials =
        MqttCredentials::fromFile(file.fileName(), &error);
    QCOMPARE(credentials ? credentials->user : QByteArray(), user);
    QCOMPARE(credentials ? credentials->password : QByteArray(), password);
    QVERIFY(credentials || error.contains(file.fileName()));
}

void TestMqtt::deliversEveryMessageOnceInOrder()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttWatcher watcher(broker.port(), "lab/#");
    QTRY_VERIFY(watcher.isSubscribed());
    MqttPublisher publisher(settingsFor(broker));
    publisher.setStatus(QStringLiteral("/dev/pts/7"), true);
    for (int n = 0; n < 500; ++n)
        publisher.publishTelemetry(QStringLiteral("/dev/pts/7"), numbered(n));
    publisher.publishText(QStringLiteral("/dev/pts/7"), QStringLiteral("BOOT: ok"));

    QTRY_COMPARE(watcher.payloads("lab/dev_pts_7/text"), QList<QByteArray>{"BOOT: ok"});
    QCOMPARE(watcher.payloads("lab/dev_pts_7/telemetry"), numberedRange(0, 500));
    QCOMPARE(watcher.payloads("lab/dev_pts_7/status"), QList<QByteArray>{"online"});

    QSignalSpy finished(&publisher, &MqttPublisher::finished);
    publisher.finish(5000);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<quint64>(), quint64(0));
    QTRY_COMPARE(watcher.payloads("lab/dev_pts_7/status"),
                 (QList<QByteArray>{"online", "offline"}));
}

void TestMqtt::brokerRestartedMidRun_losesNothing()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttWatcher watcher(broker.port(), "lab/+/telemetry");
    QTRY_VERIFY(watcher.isSubscribed());
    MqttPublisher publisher(settingsFor(broker));
    QSignalSpy lost(&publisher, &MqttPublisher::connectionLost);

    // 50 frames a second for 8 s; the broker is away from 1 s to 6 s.
    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    bool stopped = false;
    bool restarted = false;
    while (clock.elapsed() < 8000) {
        publisher.publishTelemetry(QStringLiteral("b1"), numbered(sent++));
        if (!stopped && clock.elapsed() > 1000) {
            broker.stop();
            stopped = true;
        }
        if (!restarted && clock.elapsed() > 6000)
            restarted = broker.start();
        QTest::qWait(20);
    }
    QVERIFY(restarted);
    QCOMPARE(lost.count(), 1);
    // QoS 1 is at least once: what was unacknowledged when the broker went away
    // goes again, so a few may come twice, right after their first arrival.
    const auto firstArrivals = [&watcher] {
        QList<QByteArray> firsts;
        for (const QByteArray &payload : watcher.payloads("lab/b1/telemetry")) {
            if (!firsts.contains(payload))
                firsts.append(payload);
        }
        return firsts;
    };
    QTRY_COMPARE_WITH_TIMEOUT(firstArrivals().size(), sent, 10000);
    QCOMPARE(firstArrivals(), numberedRange(0, sent));
    QVERIFY(watcher.payloads("lab/b1/telemetry").size() - sent <= 64);
    QCOMPARE(publisher.droppedTotal(), quint64(0));
}

void TestMqtt::brokerAbsentAtStart_keepsNewestWithinBound()
{
    MosquittoBroker broker;
    MqttPublisher publisher(settingsFor(broker, 10));
    QSignalSpy unreachable(&publisher, &MqttPublisher::unreachable);
    QSignalSpy dropped(&publisher, &MqttPublisher::messagesDropped);
    for (int n = 0; n < 50; ++n)
        publisher.publishTelemetry(QStringLiteral("b1"), numbered(n));
    QTRY_COMPARE(unreachable.count(), 1);
    QCOMPARE(dropped.count(), 40);
    QCOMPARE(publisher.dropped(QStringLiteral("b1")), quint64(40));

    QVERIFY(broker.start());
    MqttWatcher watcher(broker.port(), "lab/+/telemetry");
    QTRY_VERIFY(watcher.isSubscribed());
    QTRY_COMPARE_WITH_TIMEOUT(watcher.payloads("lab/b1/telemetry"), numberedRange(40, 50), 10000);
}

void TestMqtt::credentials_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("refusal"); // the broker's reason, empty when it accepts
    QTest::newRow("accepted") << QByteArray("alice") << QByteArray("s3cret") << QString();
    QTest::newRow("wrong password")
        << QByteArray("alice") << QByteArray("guess") << "Connection Refused: not authorised.";
    QTest::newRow("none") << QByteArray() << QByteArray() << "Connection Refused: not authorised.";
}

void TestMqtt::credentials()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(QString, refusal);
    MosquittoBroker broker({qMakePair(QByteArray("alice"), QByteArray("s3cret"))});
    QVERIFY(broker.start());
    qputenv("KELDRO_MQTT_USER", user);
    qputenv("KELDRO_MQTT_PASSWORD", password);
    BrokerSettings settings = settingsFor(broker);
    settings.credentials = MqttCredentials::fromEnvironment();
    MqttPublisher publisher(settings);
    QSignalSpy connected(&publisher, &MqttPublisher::connected);
    QSignalSpy refused(&publisher, &MqttPublisher::refused);
    publisher.addBoard(QStringLiteral("b1"));
    QTRY_COMPARE(connected.count() + refused.count(), 1);
    QCOMPARE(refused.isEmpty() ? QString() : refused.at(0).at(1).toString(), refusal);
}

void TestMqtt::cliRecord_publishesTheRowsThenTheLastWill_data()
{
    QTest::addColumn<QString>("boardId"); // empty: none given
    QTest::newRow("--board-id") << "b1";
    // A pseudo-terminal has no USB serial number: HOST_PORT, so that another station's
    // /dev/pts/N is another board.
    QTest::newRow("named by host and port") << "";
}

void TestMqtt::cliRecord_publishesTheRowsThenTheLastWill()
{
    QFETCH(QString, boardId);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttWatcher watcher(broker.port(), "lab/#");
    QTRY_VERIFY(watcher.isSubscribed());
    QProcess board;
    const QString port = startBoard(board);
    const auto stopBoard = qScopeGuard([&board] {
        board.kill();
        board.waitForFinished();
    });
    const QString rows = broker.folder() + QStringLiteral("/rows.jsonl");
    QStringList arguments{QStringLiteral("record"), port,
                          QStringLiteral("--mqtt"), broker.url(QStringLiteral("lab")),
                          QStringLiteral("-o"),     rows};
    if (!boardId.isEmpty())
        arguments << QStringLiteral("--board-id") << boardId;
    const QString host = QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0);
    const QByteArray topic =
        "lab/" + (boardId.isEmpty()
                      ? host + QLatin1Char('_') + port.mid(1).replace(QLatin1Char('/'), '_')
                      : boardId)
                     .toUtf8();
    QProcess recorder;
    recorder.start(QStringLiteral(KELDRO_CLI_PATH), arguments);
    // The file is flushed once a second: give it two.
    QTRY_VERIFY_WITH_TIMEOUT(watcher.payloads(topic + "/telemetry").size() >= 45, 10000);
    recorder.kill();
    QTRY_COMPARE(watcher.payloads(topic + "/status"), (QList<QByteArray>{"online", "offline"}));

    QFile file(rows);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> written = file.readAll().split('\n');
    written.removeLast(); // after the last line end
    QVERIFY(written.size() >= 10);
    QCOMPARE(watcher.payloads(topic + "/telemetry").mid(0, written.size()), written);
}

void TestMqtt::cliRecord_exitStatus_data()
{
    QTest::addColumn<QString>("url"); // "BROKER" for the test's broker
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("URL without host")
        << "mqtt:///lab" << QByteArray() << 2 << "names no broker host";
    QTest::newRow("credentials refused") << "BROKER" << QByteArray("mallory") << 3
                                         << "refused board b1: Connection Refused: not authorised.";
    QTest::newRow("broker away at start")
        << "mqtt://127.0.0.1:1/lab" << QByteArray() << 0
        << "mqtt: cannot reach mqtt://127.0.0.1:1/lab (Connection refused)";
}

void TestMqtt::cliRecord_exitStatus()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, user);
    QFETCH(int, status);
    QFETCH(QString, message);
    MosquittoBroker broker({qMakePair(QByteArray("alice"), QByteArray("s3cret"))});
    QVERIFY(broker.start());
    QProcess board;
    const QString port = startBoard(board);
    const auto stopBoard = qScopeGuard([&board] {
        board.kill();
        board.waitForFinished();
    });
    QProcess recorder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KELDRO_MQTT_USER"), QString::fromUtf8(user));
    environment.insert(QStringLiteral("KELDRO_MQTT_PASSWORD"), QStringLiteral("guess"));
    recorder.setProcessEnvironment(environment);
    recorder.start(QStringLiteral(KELDRO_CLI_PATH),
                   {QStringLiteral("record"), port, QStringLiteral("--count"), QStringLiteral("3"),
                    QStringLiteral("--board-id"), QStringLiteral("b1"), QStringLiteral("--mqtt"),
                    url == QLatin1String("BROKER") ? broker.url(QStringLiteral("lab")) : url});
    QVERIFY(recorder.waitForFinished(15000));
    QCOMPARE(recorder.exitCode(), status);
    const QString errors = QString::fromLocal8Bit(recorder.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QVERIFY(recorder.readAllStandardOutput().isEmpty());
}

void TestMqtt::cliRecordLimits_publishesEventsAndRetainedAlarm()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttWatcher watcher(broker.port(), "#");
    QTRY_VERIFY(watcher.isSubscribed());
    QProcess board;
    board.start(QStringLiteral(KELDRO_SIM_PATH),
                {QStringLiteral("--interval"), QStringLiteral("50"), QStringLiteral("--fault"),
                 QStringLiteral("cell7=4300mV@0")});
    board.waitForReadyRead(10000);
    const QString port = QString::fromLocal8Bit(board.readLine()).trimmed();
    const auto stopBoard = qScopeGuard([&board] {
        board.kill();
        board.waitForFinished();
    });
    const QString limits = broker.folder() + QStringLiteral("/limits.toml");
    QFile file(limits);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[cells]\nmax_mV = 4250\n");
    file.close();
    QProcess recorder;
    recorder.start(QStringLiteral(KELDRO_CLI_PATH),
                   {QStringLiteral("record"), port, QStringLiteral("--count"), QStringLiteral("20"),
                    QStringLiteral("--board-id"), QStringLiteral("b1"), QStringLiteral("--mqtt"),
                    broker.url(QStringLiteral("lab")), QStringLiteral("--limits"), limits,
                    QStringLiteral("--ha-discovery")});
    QVERIFY(recorder.waitForFinished(15000));
    QCOMPARE(recorder.exitCode(), 0);

    const QByteArray alarm = "[\"cell 7 at 4300 mV, above 4250 mV\"]";
    QTRY_COMPARE(
        watcher.payloads("lab/b1/alarm").value(watcher.payloads("lab/b1/alarm").size() - 1), alarm);
    QStringList events;
    for (const QByteArray &payload : watcher.payloads("lab/b1/event")) {
        const QJsonObject event = QJsonDocument::fromJson(payload).object();
        events << event.value(QLatin1String("name")).toString() + QLatin1Char(' ') +
                      event.value(QLatin1String("state")).toString();
    }
    QCOMPARE(events, (QStringList{"link opened", "cell_max raised"}));
    for (const QByteArray topic : {"homeassistant/binary_sensor/keldro_b1/ov/config",
                                   "homeassistant/binary_sensor/keldro_b1/alarm/config",
                                   "homeassistant/sensor/keldro_b1/cell15/config"})
        QVERIFY2(!watcher.payloads(topic).isEmpty(), topic.constData());
    QCOMPARE(QJsonDocument::fromJson(
                 watcher.payloads("homeassistant/binary_sensor/keldro_b1/alarm/config").value(0))
                 .object()
                 .value(QLatin1String("device_class"))
                 .toString(),
             QStringLiteral("problem"));
    // A dashboard that subscribes after the run still finds the alarm.
    MqttWatcher later(broker.port(), "lab/b1/alarm");
    QTRY_COMPARE(later.payloads("lab/b1/alarm"), QList<QByteArray>{alarm});
}

// A board recorded with limits leaves an alarm and a layout 2 device retained; the next
// run on the same board id (now a layout 1 board) replaces all of it with its own.
void TestMqtt::cliRecordAgain_replacesWhatTheFirstRunRetained_data()
{
    QTest::addColumn<bool>("limits");
    QTest::addColumn<QByteArray>("alarm"); // the second run's last word on the alarm topic
    QTest::newRow("with limits: no alarm now") << true << QByteArray("[]");
    QTest::newRow("without limits: the alarm topic cleared") << false << QByteArray();
}

void TestMqtt::cliRecordAgain_replacesWhatTheFirstRunRetained()
{
    QFETCH(bool, limits);
    QFETCH(QByteArray, alarm);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    const QString limitsFile = broker.folder() + QStringLiteral("/limits.toml");
    QFile file(limitsFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[cells]\nmax_mV = 4250\n");
    file.close();
    auto run = [&](const QStringList &board, bool judged) {
        QProcess sim;
        sim.start(QStringLiteral(KELDRO_SIM_PATH), QStringList{"--interval", "50"} + board);
        sim.waitForReadyRead(10000);
        QStringList arguments{"record",        QString::fromLocal8Bit(sim.readLine()).trimmed(),
                              "--count",       "10",
                              "--mqtt",        broker.url(QStringLiteral("lab")),
                              "--board-id",    "b1",
                              "--ha-discovery"};
        if (judged)
            arguments << "--limits" << limitsFile;
        QProcess recorder;
        recorder.start(QStringLiteral(KELDRO_CLI_PATH), arguments);
        recorder.waitForFinished(15000);
        sim.kill();
        sim.waitForFinished();
        return recorder.exitCode();
    };
    QCOMPARE(run({"--fault", "cell7=4300mV@0"}, true), 0);

    MqttWatcher watcher(broker.port(), "#");
    const QByteArray raised = "[\"cell 7 at 4300 mV, above 4250 mV\"]";
    QTRY_COMPARE(watcher.payloads("lab/b1/alarm"), QList<QByteArray>{raised});
    QCOMPARE(run({"--layout", "1"}, limits), 0);
    QTRY_COMPARE(watcher.payloads("lab/b1/status"),
                 (QList<QByteArray>{"offline", "online", "offline"}));
    // Each topic's last message is what the broker now keeps; empty is nothing.
    auto last = [&watcher](const QByteArray &topic) {
        return watcher.payloads(topic).value(watcher.payloads(topic).size() - 1);
    };
    QCOMPARE(last("lab/b1/alarm"), alarm);
    const QByteArray alarmConfig = "homeassistant/binary_sensor/keldro_b1/alarm/config";
    QCOMPARE(last(alarmConfig).isEmpty(), !limits);
    for (const char *gone : {"sensor/keldro_b1/ntc3", "sensor/keldro_b1/cell10",
                             "binary_sensor/keldro_b1/ov", "binary_sensor/keldro_b1/high_temp"})
        QVERIFY2(last("homeassistant/" + QByteArray(gone) + "/config").isEmpty(), gone);
    for (const char *kept : {"sensor/keldro_b1/ntc2", "sensor/keldro_b1/cell9"})
        QVERIFY2(!last("homeassistant/" + QByteArray(kept) + "/config").isEmpty(), kept);

    // The "any alarm" sensor is OFF for no alarm, whatever the topic holds.
    const QString anyAlarm = QJsonDocument::fromJson(watcher.payloads(alarmConfig).value(0))
                                 .object()
                                 .value(QLatin1String("value_template"))
                                 .toString();
    for (const QByteArray &payload : {QByteArray("[]"), QByteArray("ok"), QByteArray()})
        QCOMPARE(renderedTemplate(anyAlarm, payload), QStringLiteral("OFF"));
    QCOMPARE(renderedTemplate(anyAlarm, raised), QStringLiteral("ON"));
}

void TestMqtt::cliRecord_publishesRetainedHealth()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttWatcher watcher(broker.port(), "#");
    QTRY_VERIFY(watcher.isSubscribed());
    // A load stepping between 5 A and 30 A every 3 s, ten frames a second.
    QProcess board;
    board.start(QStringLiteral(KELDRO_SIM_PATH),
                {QStringLiteral("--interval"), QStringLiteral("100"), QStringLiteral("--load"),
                 QStringLiteral("-5/-30/3"), QStringLiteral("--cell-resistance"),
                 QStringLiteral("7=6")});
    board.waitForReadyRead(10000);
    const QString port = QString::fromLocal8Bit(board.readLine()).trimmed();
    const auto stopBoard = qScopeGuard([&board] {
        board.kill();
        board.waitForFinished();
    });
    QProcess recorder;
    recorder.start(QStringLiteral(KELDRO_CLI_PATH),
                   {QStringLiteral("record"), port, QStringLiteral("--count"),
                    QStringLiteral("150"), QStringLiteral("--board-id"), QStringLiteral("b1"),
                    QStringLiteral("--mqtt"), broker.url(QStringLiteral("lab")),
                    QStringLiteral("--ha-discovery")});
    QVERIFY(recorder.waitForFinished(30000));
    QCOMPARE(recorder.exitCode(), 0);

    // Fifteen seconds of frames: one estimate a second at most, and the last at the end.
    QTRY_VERIFY(!watcher.payloads("lab/b1/health").isEmpty());
    QVERIFY(watcher.payloads("lab/b1/health").size() <= 16);
    // A dashboard that subscribes after the run finds the last estimate.
    MqttWatcher later(broker.port(), "lab/b1/health");
    QTRY_COMPARE(later.payloads("lab/b1/health").size(), 1);
    QCOMPARE(later.payloads("lab/b1/health").constFirst(),
             watcher.payloads("lab/b1/health").constLast());
    const QJsonObject health =
        QJsonDocument::fromJson(later.payloads("lab/b1/health").constFirst()).object();
    QCOMPARE(health.keys(),
             (QStringList{"cells", "frames", "from", "pack", "source", "steps", "to", "weakest"}));
    QCOMPARE(health.value(QLatin1String("frames")).toInt(), 150);
    QVERIFY(health.value(QLatin1String("steps")).toInt() >= 2);

    const QJsonObject config =
        QJsonDocument::fromJson(
            watcher.payloads("homeassistant/sensor/keldro_b1/cell7_resistance/config").value(0))
            .object();
    QCOMPARE(config.value(QLatin1String("state_topic")).toString(),
             QStringLiteral("lab/b1/health"));
    QCOMPARE(config.value(QLatin1String("unit_of_measurement")).toString(), QStringLiteral("mΩ"));
    QCOMPARE(config.value(QLatin1String("state_class")).toString(), QStringLiteral("measurement"));
    QCOMPARE(config.value(QLatin1String("value_template")).toString(),
             QStringLiteral("{{ value_json.cells[6].resistance_mOhm }}"));
}

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
