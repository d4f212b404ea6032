#include "cli/mqtt/mqttpublisher.h"
#include "mosquittobroker.h"
#include "mqttwatcher.h"

#include <QElapsedTimer>
#include <QSignalSpy>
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
    void recorderKilled_brokerPublishesOffline();
    void credentials_data();
    void credentials();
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

void TestMqtt::recorderKilled_brokerPublishesOffline()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttWatcher watcher(broker.port(), "lab/+/status");
    QTRY_VERIFY(watcher.isSubscribed());
    QProcess recorder;
    recorder.start(QStringLiteral(KELDRO_STATUS_HOLDER),
                   {broker.url(QStringLiteral("lab")), QStringLiteral("SN123")});
    QTRY_COMPARE(watcher.payloads("lab/SN123/status"), QList<QByteArray>{"online"});
    recorder.kill();
    QTRY_COMPARE(watcher.payloads("lab/SN123/status"), (QList<QByteArray>{"online", "offline"}));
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

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
