// The service history on a real database: SQLite, or the PostgreSQL server named
// by BMS_TEST_POSTGRESQL_URL when BMS_HISTORY_BACKEND=postgresql. The recording
// API, a history that cannot be written, two programs writing at once, the schema
// upgrade, and bmsctl history through its binary.

#include "history_location.h"
#include "history_recorder.h"
#include "history_schema.h"
#include "history_store.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <unistd.h>

namespace
{

struct Result {
    int code = -1;
    QString out, err;
};

Result run(const QString &program, const QStringList &args,
           const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

PackIdentity identity(const QString &serial, const QString &bms, int firmware = 18)
{
    PackIdentity id;
    id.serial_number = serial;
    id.bms_serial = bms;
    id.firmware = firmware;
    return id;
}

PackState state(int voltage_mv)
{
    PackState st;
    st.voltage_mv = voltage_mv;
    st.current_ma = -1500;
    st.soc_percent = 81;
    st.remaining_mah = 8100;
    st.temperatures_c = {24, 27};
    for (int i = 0; i < CELL_COUNT; ++i)
        st.cells_mv[static_cast<size_t>(i)] = 3800 + i;
    st.balancing = 0x0005;
    st.charging_enabled = true;
    st.overheat = true;
    return st;
}

HistoryLocation location_of(const QString &url)
{
    QString error;
    return *parse_history_url(url, &error);
}

const QString BMS_A = QStringLiteral("0A0B0C0D0E0F101112131415");
const QString BMS_B = QStringLiteral("FFEEDDCCBBAA998877665544");

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

    bool postgresql_ = false;
    QString admin_url_;
    QStringList databases_; // made on the server for this run, dropped at the end
    QTemporaryDir dir_;
    int made_ = 0;

    // A history of its own for each test.
    QString freshUrl();
    QSqlDatabase admin();
    // A connection of the test's own to the history at `url`, for what the API
    // does not do: old schemas, locks, a newer version.
    QSqlDatabase raw(const QString &url, const QString &name);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void locations();
    void records();
    void unwritable();
    void concurrentWriters();
    void schemaUpgrade();
    void bmsctlHistory();
};

QSqlDatabase TestHistory::admin()
{
    if (QSqlDatabase::contains(QStringLiteral("admin")))
        return QSqlDatabase::database(QStringLiteral("admin"));
    QString error;
    const auto location = parse_history_url(admin_url_, &error);
    QSqlDatabase db = add_history_database(*location, QStringLiteral("admin"));
    if (!db.open())
        qWarning("cannot connect to %s: %s", qPrintable(location->display()),
                 qPrintable(db.lastError().text()));
    return db;
}

QString TestHistory::freshUrl()
{
    ++made_;
    if (!postgresql_)
        return QStringLiteral("sqlite:%1/history%2.sqlite").arg(dir_.path()).arg(made_);
    const QString name =
        QStringLiteral("bms_history_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(made_);
    QSqlQuery query(admin());
    if (!query.exec(QStringLiteral("CREATE DATABASE %1").arg(name)))
        qWarning("CREATE DATABASE: %s", qPrintable(query.lastError().text()));
    databases_ << name;
    QUrl url(admin_url_);
    url.setPath(QLatin1Char('/') + name);
    return url.toString();
}

QSqlDatabase TestHistory::raw(const QString &url, const QString &name)
{
    QString error;
    const auto location = parse_history_url(url, &error);
    QSqlDatabase db = add_history_database(*location, name);
    db.open();
    return db;
}

void TestHistory::initTestCase()
{
    QVERIFY(dir_.isValid());
    postgresql_ = qEnvironmentVariable("BMS_HISTORY_BACKEND") == QLatin1String("postgresql");
    if (postgresql_) {
        admin_url_ = qEnvironmentVariable("BMS_TEST_POSTGRESQL_URL");
        if (admin_url_.isEmpty())
            QSKIP("no PostgreSQL server: set BMS_TEST_POSTGRESQL_URL (scripts/test starts one)");
        QVERIFY2(admin().isOpen(), "the PostgreSQL server of BMS_TEST_POSTGRESQL_URL answers");
    }
}

void TestHistory::cleanupTestCase()
{
    if (!postgresql_ || admin_url_.isEmpty())
        return;
    for (const QString &name : databases_)
        QSqlQuery(admin()).exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
    QSqlDatabase::database(QStringLiteral("admin")).close();
    QSqlDatabase::removeDatabase(QStringLiteral("admin"));
}

void TestHistory::locations()
{
    QString error;
    auto l = parse_history_url(QStringLiteral("sqlite:rel/h.sqlite"), &error);
    QVERIFY(l);
    QCOMPARE(l->path, QDir::current().absoluteFilePath(QStringLiteral("rel/h.sqlite")));

    l = parse_history_url(QStringLiteral("postgresql://shop:s%40cret@db.local:5433/bms"), &error);
    QVERIFY2(l, qPrintable(error));
    QCOMPARE(l->kind, HistoryLocation::Kind::Postgresql);
    QCOMPARE(l->user, QStringLiteral("shop"));
    QCOMPARE(l->password, QStringLiteral("s@cret"));
    QCOMPARE(l->host, QStringLiteral("db.local"));
    QCOMPARE(l->port, 5433);
    QCOMPARE(l->database, QStringLiteral("bms"));
    QCOMPARE(l->display(), QStringLiteral("postgresql://shop@db.local:5433/bms"));

    l = parse_history_url(QStringLiteral("postgresql://shop@/bms?host=/run/postgresql"), &error);
    QVERIFY2(l, qPrintable(error));
    QCOMPARE(l->host, QStringLiteral("/run/postgresql"));
    QCOMPARE(l->display(), QStringLiteral("postgresql://shop@/bms?host=/run/postgresql"));

    // Refused, and the password is in none of the messages.
    for (const char *bad :
         {"mysql://u:hunter2@h/db", "postgresql://u:hunter2@h/", "postgresql://u:hunter2@/db",
          "postgresql://u:hunter2@h/db?sslmode=x", "sqlite:"}) {
        error.clear();
        QVERIFY2(!parse_history_url(QString::fromLatin1(bad), &error), bad);
        QVERIFY2(!error.isEmpty() && !error.contains(QLatin1String("hunter2")), qPrintable(error));
    }

    qputenv("BMSCTL_DATABASE", "sqlite:/from/env.sqlite");
    QCOMPARE(history_url(QStringLiteral("sqlite:/given")), QStringLiteral("sqlite:/given"));
    QCOMPARE(history_url(QString()), QStringLiteral("sqlite:/from/env.sqlite"));
    qunsetenv("BMSCTL_DATABASE");
    QCOMPARE(history_url(QString()), QStringLiteral("sqlite:%1/bmsctl/history.sqlite")
                                         .arg(qEnvironmentVariable("XDG_DATA_HOME")));
}

void TestHistory::records()
{
    const QString url = freshUrl();
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-1);
    {
        HistoryRecorder history(url, QStringLiteral("bmsctl"));
        QCOMPARE(history.visit(QStringLiteral("restore"), identity(QStringLiteral("PACK-1"), BMS_A),
                               state(38000)),
                 QString());
        QCOMPARE(history.backup({QStringLiteral("/tmp/before.json"),
                                 {{QStringLiteral("overvoltage"), 4200},
                                  {QStringLiteral("balance_mode"), QStringLiteral("Always")}}}),
                 QString());
        QCOMPARE(history.settingsWrite({QStringLiteral("overvoltage"), 4200, 4250, true}),
                 QString());
        QCOMPARE(history.settingsWrite({QStringLiteral("capacity"), 10000, 12000, false}),
                 QString());
        CellResistances r;
        r[2] = 41.5;
        QCOMPARE(history.report({QStringLiteral("attention"),
                                 QJsonArray{QJsonObject{
                                     {QStringLiteral("kind"), QStringLiteral("cell_sag")},
                                     {QStringLiteral("cell"), 3},
                                     {QStringLiteral("title"), QStringLiteral("Cell 3 sags")}}},
                                 r}),
                 QString());
        QVERIFY(!history.failed());
    }
    QTest::qWait(5); // the two visits' times differ
    {
        // The same pack on a new BMS, flashed: found by its serial number.
        HistoryRecorder history(url, QStringLiteral("bms_tool"));
        QCOMPARE(history.visit(QStringLiteral("connect"), identity(QStringLiteral("PACK-1"), BMS_B),
                               state(39000)),
                 QString());
        FlashRecord flash;
        flash.file_name = QStringLiteral("fw-19.hex");
        flash.size = 5400;
        flash.image_crc = 0xBEEF;
        flash.firmware_before = 18;
        flash.firmware_after = 19;
        flash.succeeded = true;
        flash.result = QStringLiteral("succeeded");
        QCOMPARE(history.flash(flash), QString());
        // The previous report is the first visit's.
        const auto previous = history.previousReport(identity(QStringLiteral("PACK-1"), BMS_B));
        QVERIFY(previous);
        QCOMPARE(previous->verdict, QStringLiteral("attention"));
        QVERIFY(!previous->resistance_mohm[0]);
        QCOMPARE(*previous->resistance_mohm[2], 41.5);
        // The backup with the confirmed write over it; the unconfirmed one is not.
        const auto settings = history.lastSettings(identity(QString(), BMS_A));
        QVERIFY(settings);
        QCOMPARE(settings->settings.value(QLatin1String("overvoltage")).toInt(), 4250);
        QCOMPARE(settings->settings.value(QLatin1String("balance_mode")).toString(),
                 QStringLiteral("Always"));
        QVERIFY(!settings->settings.contains(QLatin1String("capacity")));
    }
    {
        // A pack without a serial number is known by its BMS; a failed flash.
        HistoryRecorder history(url, QStringLiteral("bmsctl"));
        const PackIdentity blank = identity(QString(), QStringLiteral("ABCDEF000000000000000001"));
        QCOMPARE(history.visit(QStringLiteral("info"), blank, state(37000)), QString());
        QCOMPARE(history.visit(QStringLiteral("flash"), blank, state(37000)), QString());
        FlashRecord flash;
        flash.file_name = QStringLiteral("bad.hex");
        flash.firmware_before = 18;
        flash.result = QStringLiteral("no confirmation after 10 transmissions");
        flash.failed_line = 37;
        QCOMPARE(history.flash(flash), QString());
        QVERIFY(!history.previousReport(blank));
        QVERIFY(!history.lastSettings(blank));
    }

    HistoryStore store(location_of(url));
    QCOMPARE(store.open(HistoryStore::Mode::Read, 2000), HistoryStore::Opened::Ok);
    const auto packs = store.packs(QDateTime());
    QVERIFY2(packs, qPrintable(store.error()));
    QCOMPARE(packs->size(), 2);
    const PackSummary &blank = packs->at(0); // seen last
    QCOMPARE(blank.serial_number, QString());
    QCOMPARE(blank.visits, 2);
    QCOMPARE(blank.last_firmware, 18);
    const PackSummary &pack = packs->at(1);
    QCOMPARE(pack.serial_number, QStringLiteral("PACK-1"));
    QCOMPARE(pack.bms_serial, BMS_B);
    QCOMPARE(pack.visits, 2);
    QCOMPARE(pack.last_verdict, QStringLiteral("attention"));
    QCOMPARE(pack.last_firmware, 19);
    QVERIFY(pack.first_seen >= start && pack.first_seen < pack.last_seen);

    // Found by serial number, by either BMS serial (in any case); unknown: -1.
    const qint64 id = *store.findPack(QStringLiteral("PACK-1"));
    QVERIFY(id >= 0);
    QCOMPARE(*store.findPack(BMS_A), id);
    QCOMPARE(*store.findPack(BMS_B.toLower()), id);
    QCOMPARE(*store.findPack(QStringLiteral("PACK-2")), qint64(-1));

    const auto timeline = store.timeline(id, QDateTime());
    QVERIFY(timeline);
    QCOMPARE(timeline->size(), 2);
    const TimelineEntry &flashed = timeline->at(0);
    QCOMPARE(flashed.program, QStringLiteral("bms_tool"));
    QCOMPARE(flashed.command, QStringLiteral("connect"));
    QCOMPARE(flashed.bms_serial, BMS_B);
    QCOMPARE(flashed.done, QStringLiteral("flashed fw-19.hex (5400 bytes, CRC 0x0000BEEF): "
                                          "firmware 18 -> 19"));
    const TimelineEntry &restored = timeline->at(1);
    QCOMPARE(restored.bench, QSysInfo::machineHostName());
    QCOMPARE(restored.state.voltage_mv, 38000);
    QCOMPARE(restored.state.current_ma, -1500);
    QCOMPARE(restored.state.temperatures_c[1], 27);
    QCOMPARE(restored.state.cells_mv[9], 3809);
    QCOMPARE(restored.state.balancing, quint16(0x0005));
    QVERIFY(restored.state.overheat && restored.state.charging_enabled && !restored.state.charging);
    QCOMPARE(restored.done,
             QStringLiteral("set overvoltage 4200 -> 4250; set capacity 10000 -> 12000 (not "
                            "confirmed); backup to /tmp/before.json (2 settings); report: "
                            "attention (Cell 3 sags)"));
    const QJsonArray writes = restored.details.value(QLatin1String("settings_writes")).toArray();
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.at(1).toObject().value(QLatin1String("confirmed")).toBool(), false);

    const auto failed =
        store.timeline(*store.findPack(QStringLiteral("ABCDEF000000000000000001")), QDateTime());
    QCOMPARE(failed->at(0).done,
             QStringLiteral("flash of bad.hex failed at line 37: no confirmation after 10 "
                            "transmissions"));
    QCOMPARE(failed->at(1).done, QStringLiteral("read"));

    // Nothing since tomorrow.
    const QDateTime tomorrow(QDate::currentDate().addDays(1), QTime(0, 0));
    QCOMPARE(store.timeline(id, tomorrow)->size(), 0);
    QCOMPARE(store.packs(tomorrow)->size(), 0);

    // --no-history: nothing is written, not even the file.
    const QString untouched = postgresql_ ? QString() : freshUrl();
    if (!postgresql_) {
        HistoryRecorder off(untouched, QStringLiteral("bmsctl"), false);
        QCOMPARE(off.visit(QStringLiteral("info"), identity(QStringLiteral("X"), BMS_A), state(1)),
                 QString());
        QVERIFY(!QFile::exists(untouched.mid(7)));
    }
}

void TestHistory::unwritable()
{
    // Each: one warning line, quickly, and nothing more from the same recorder.
    struct Case {
        const char *name;
        QString url;
    };
    QVector<Case> cases;
    const QString password = QStringLiteral("pw-never-shown");
    if (postgresql_) {
        // A server that is down: no one on the socket, nor on the port.
        cases << Case{"no server on the socket",
                      QStringLiteral("postgresql://bms:%1@/bms?host=%2").arg(password, dir_.path())}
              << Case{"no server on the port",
                      QStringLiteral("postgresql://bms:%1@127.0.0.1:1/bms").arg(password)}
              << Case{"no such database",
                      QUrl(admin_url_).resolved(QUrl(QStringLiteral("/no_such_db"))).toString()};
    } else {
        QFile file(dir_.filePath(QStringLiteral("a-file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a folder, and not a database either\n");
        file.close();
        cases << Case{"folder that cannot be made",
                      QStringLiteral("sqlite:%1/history.sqlite").arg(file.fileName())}
              << Case{"not a database", QStringLiteral("sqlite:%1").arg(file.fileName())}
              << Case{"not a URL", QStringLiteral("postgresql://bms:%1@/").arg(password)};
        // Root writes anywhere; a read-only folder stops everyone else.
        if (geteuid() != 0) {
            const QString folder = dir_.filePath(QStringLiteral("read-only"));
            QVERIFY(QDir().mkpath(folder));
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
            cases << Case{"read-only folder", QStringLiteral("sqlite:%1/h.sqlite").arg(folder)};
        }
    }
    // Budgets shorter than the default: what a history that cannot be written costs
    // is bounded by the budget, whatever it is. PostgreSQL's client library waits
    // at least 2 s for a connection, the default budget.
    const int budget = 300;
    const int bound = (postgresql_ ? qMax(budget, HISTORY_BUDGET_MS) : budget) + 1500;
    for (const Case &c : cases) {
        HistoryRecorder history(c.url, QStringLiteral("bmsctl"), true, budget);
        QElapsedTimer clock;
        clock.start();
        const QString warning =
            history.visit(QStringLiteral("info"), identity(QStringLiteral("P"), BMS_A), state(1));
        QVERIFY2(clock.elapsed() < bound, c.name);
        QVERIFY2(warning.startsWith(QLatin1String("service history not recorded: ")), c.name);
        QVERIFY2(!warning.contains(password), qPrintable(warning));
        QVERIFY2(!warning.contains(QLatin1Char('\n')), qPrintable(warning));
        QVERIFY(history.failed());
        QCOMPARE(history.settingsWrite({QStringLiteral("capacity"), 1, 2, true}), QString());
        QVERIFY(!history.previousReport(identity(QStringLiteral("P"), BMS_A)));
    }

    // A history held locked by another program: waited for within the budget.
    const QString url = freshUrl();
    HistoryRecorder first(url, QStringLiteral("bmsctl"));
    QCOMPARE(first.visit(QStringLiteral("info"), identity(QStringLiteral("P"), BMS_A), state(1)),
             QString());
    {
        QSqlDatabase locker = raw(url, QStringLiteral("locker"));
        QSqlQuery lock(locker);
        QVERIFY(
            lock.exec(postgresql_ ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN EXCLUSIVE")));
        if (postgresql_)
            QVERIFY(lock.exec(QStringLiteral("LOCK TABLE packs IN ACCESS EXCLUSIVE MODE")));
        HistoryRecorder history(url, QStringLiteral("bmsctl"), true, budget);
        QElapsedTimer clock;
        clock.start();
        const QString warning =
            history.visit(QStringLiteral("info"), identity(QStringLiteral("P"), BMS_A), state(1));
        const qint64 spent = clock.elapsed();
        QVERIFY2(warning.startsWith(QLatin1String("service history not recorded: ")),
                 qPrintable(warning));
        QVERIFY2(spent >= budget - 100 && spent < budget + 1500,
                 qPrintable(QString::number(spent)));
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        lock.finish();
        locker.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    // Once the lock is gone, the next program records as ever.
    HistoryRecorder after(url, QStringLiteral("bmsctl"));
    QCOMPARE(after.visit(QStringLiteral("info"), identity(QStringLiteral("P"), BMS_A), state(1)),
             QString());
}

void TestHistory::concurrentWriters()
{
    const QString url = freshUrl();
    QProcess a, b;
    for (QProcess *p : {&a, &b})
        p->start(QStringLiteral(HISTORY_WRITER_PATH),
                 {url, QStringLiteral("PACK-C"), QStringLiteral("20"), QStringLiteral("bmsctl")});
    for (QProcess *p : {&a, &b}) {
        QVERIFY(p->waitForFinished(120000));
        QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
    }
    HistoryStore store(location_of(url));
    QCOMPARE(store.open(HistoryStore::Mode::Read, 2000), HistoryStore::Opened::Ok);
    const auto packs = store.packs(QDateTime());
    QCOMPARE(packs->size(), 2); // not one more for the pack without serial number
    int visits = 0;
    int writes = 0;
    for (const QString &serial :
         {QStringLiteral("PACK-C"), QStringLiteral("BB0011223344556677889900")}) {
        const auto timeline = store.timeline(*store.findPack(serial), QDateTime());
        QCOMPARE(timeline->size(), 20);
        visits += timeline->size();
        for (const TimelineEntry &entry : *timeline)
            writes += entry.details.value(QLatin1String("settings_writes")).toArray().size();
    }
    QCOMPARE(visits, 40);
    QCOMPARE(writes, 40);
    QCOMPARE(packs->at(0).visits + packs->at(1).visits, 40);
}

void TestHistory::schemaUpgrade()
{
    const QString url = freshUrl();
    {
        // A history written by the first version: its tables and rows as they were.
        QSqlDatabase db = raw(url, QStringLiteral("old"));
        int found = -1;
        QString error;
        QCOMPARE(migrate_schema(db, 1, &found, &error), SchemaState::Created);
        QCOMPARE(schema_version(db, &error), 1);
        QSqlQuery q(db);
        const QStringList rows = {
            QStringLiteral("INSERT INTO packs (id, serial_number, first_seen, last_seen) VALUES"
                           " (7, 'OLD-1', '2026-01-05T10:00:00.000Z', '2026-02-05T10:00:00.000Z')"),
            QStringLiteral("INSERT INTO pack_bms VALUES (7, '%1', '2026-01-05T10:00:00.000Z',"
                           " '2026-02-05T10:00:00.000Z')")
                .arg(BMS_A),
            QStringLiteral("INSERT INTO visits (pack_id, time, bench, program, command, bms_serial,"
                           " firmware, voltage_mv, current_ma, soc_percent, remaining_mah, t1_c,"
                           " t2_c, cells_mv, balancing, flags) VALUES"
                           " (7, '2026-01-05T10:00:00.000Z', 'b1',"
                           " 'bmsctl', 'report', '%1', 17, 38000, 0, 80, 8000, 20, 21,"
                           " '1,2,3,4,5,6,7,8,9,10', 0, 0)")
                .arg(BMS_A),
            QStringLiteral("INSERT INTO visits (pack_id, time, bench, program, command, bms_serial,"
                           " firmware, voltage_mv, current_ma, soc_percent, remaining_mah, t1_c,"
                           " t2_c, cells_mv, balancing, flags) VALUES"
                           " (7, '2026-02-05T10:00:00.000Z', 'b1',"
                           " 'bmsctl', 'flash', '%1', 17, 38000, 0, 80, 8000, 20, 21,"
                           " '1,2,3,4,5,6,7,8,9,10', 0, 0)")
                .arg(BMS_A),
            QStringLiteral("INSERT INTO reports (visit_id, verdict, findings, resistance_mohm)"
                           " VALUES ((SELECT id FROM visits WHERE command = 'report'), 'good', "
                           "'[]', '[null,null,null,null,null,null,null,"
                           "null,null,null]')"),
            QStringLiteral("INSERT INTO flashes (visit_id, file_name, size, image_crc,"
                           " firmware_before, firmware_after, result, succeeded, failed_line)"
                           " VALUES ((SELECT id FROM visits WHERE command = 'flash'), 'f.hex', 10, "
                           "1, 17, 18, 'succeeded', 1, 0)"),
        };
        for (const QString &row : rows)
            QVERIFY2(q.exec(row), qPrintable(q.lastError().text() + QLatin1Char(' ') + row));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));

    {
        HistoryStore store(location_of(url));
        QCOMPARE(store.open(HistoryStore::Mode::Read, 2000), HistoryStore::Opened::Ok);
        const auto packs = store.packs(QDateTime());
        QVERIFY2(packs, qPrintable(store.error()));
        QCOMPARE(packs->size(), 1);
        const PackSummary &pack = packs->at(0);
        QCOMPARE(pack.bms_serial, BMS_A);
        QCOMPARE(pack.visits, 2);
        QCOMPARE(pack.last_verdict, QStringLiteral("good"));
        QCOMPARE(pack.last_firmware, 18); // flashed during the latest visit
        // And it is written on as any other.
        HistoryRecorder history(url, QStringLiteral("bmsctl"));
        QCOMPARE(history.visit(QStringLiteral("info"), identity(QStringLiteral("OLD-1"), BMS_A, 18),
                               state(1)),
                 QString());
        QCOMPARE(store.pack(7)->visits, 3);
    }
    {
        QSqlDatabase db = raw(url, QStringLiteral("new"));
        QString error;
        QCOMPARE(schema_version(db, &error), HISTORY_SCHEMA_VERSION);
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("UPDATE schema_version SET version = 9")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("new"));
    // A later program's history is refused, whole, and left as it is.
    HistoryStore store(location_of(url));
    QCOMPARE(store.open(HistoryStore::Mode::Write, 2000), HistoryStore::Opened::NewerSchema);
    QVERIFY2(store.error().contains(QLatin1String("schema version 9, newer than the 2")),
             qPrintable(store.error()));
    HistoryRecorder history(url, QStringLiteral("bmsctl"));
    QVERIFY(
        history.visit(QStringLiteral("info"), identity(QStringLiteral("OLD-1"), BMS_A), state(1))
            .contains(QLatin1String("newer")));
    const Result r = run(QStringLiteral(BMSCTL_PATH),
                         {QStringLiteral("--database"), url, QStringLiteral("history")});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QLatin1String("schema version 9")), qPrintable(r.err));
}

void TestHistory::bmsctlHistory()
{
    const QString url = freshUrl();
    {
        HistoryRecorder history(url, QStringLiteral("bmsctl"));
        QCOMPARE(history.visit(QStringLiteral("info"),
                               identity(QStringLiteral("PACK, \"7\""), BMS_A), state(38000)),
                 QString());
    }
    QTest::qWait(5);
    {
        HistoryRecorder history(url, QStringLiteral("bmsctl"));
        QCOMPARE(history.visit(QStringLiteral("set"),
                               identity(QStringLiteral("PACK, \"7\""), BMS_B), state(39000)),
                 QString());
        QCOMPARE(history.settingsWrite({QStringLiteral("overvoltage"), 4200, 4250, true}),
                 QString());
    }
    const QString bmsctl = QStringLiteral(BMSCTL_PATH);
    const QStringList db = {QStringLiteral("--database"), url, QStringLiteral("history")};

    Result r = run(bmsctl, db + QStringList{QStringLiteral("--json")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString()); // nothing from Qt or the database client either
    const QJsonArray packs = QJsonDocument::fromJson(r.out.toUtf8()).array();
    QCOMPARE(packs.size(), 1);
    const QJsonObject pack = packs.at(0).toObject();
    QCOMPARE(pack.keys(), (QStringList{"bms_serial", "first_seen", "last_firmware", "last_seen",
                                       "last_verdict", "serial_number", "visits"}));
    QCOMPARE(pack.value(QLatin1String("serial_number")).toString(), QStringLiteral("PACK, \"7\""));
    QCOMPARE(pack.value(QLatin1String("bms_serial")).toString(), BMS_B);
    QCOMPARE(pack.value(QLatin1String("visits")).toInt(), 2);
    QVERIFY(pack.value(QLatin1String("last_verdict")).isNull());
    QVERIFY(pack.value(QLatin1String("last_seen")).toString().endsWith(QLatin1Char('Z')));

    r = run(bmsctl, db);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.startsWith(QLatin1String("SERIAL NUMBER")) && r.out.contains(BMS_B),
             qPrintable(r.out));

    // The timeline, newest first, by the serial number or the older BMS's serial.
    for (const QString &serial : {QStringLiteral("PACK, \"7\""), BMS_A.toLower()}) {
        r = run(bmsctl, db + QStringList{serial, QStringLiteral("--json")});
        QCOMPARE(r.code, 0);
        const QJsonArray entries = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(entries.size(), 2);
        const QJsonObject newest = entries.at(0).toObject();
        QCOMPARE(newest.value(QLatin1String("command")).toString(), QStringLiteral("set"));
        QCOMPARE(newest.value(QLatin1String("program")).toString(), QStringLiteral("bmsctl"));
        QCOMPARE(newest.value(QLatin1String("done")).toString(),
                 QStringLiteral("set overvoltage 4200 -> 4250"));
        QVERIFY(QDateTime::fromString(newest.value(QLatin1String("time")).toString(), Qt::ISODate)
                    .isValid());
        QCOMPARE(entries.at(1).toObject().value(QLatin1String("done")).toString(),
                 QStringLiteral("read"));
    }
    r = run(bmsctl, db + QStringList{BMS_B});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QLatin1String("set overvoltage 4200 -> 4250")), qPrintable(r.out));

    const QString csv = dir_.filePath(QStringLiteral("timeline.csv"));
    r = run(bmsctl, db + QStringList{BMS_B, QStringLiteral("--export"), csv});
    QCOMPARE(r.code, 0);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.at(0), QStringLiteral("time,program,command,bench,bms_serial,firmware,"
                                         "voltage_mv,current_ma,soc_percent,done"));
    QCOMPARE(lines.size(), 4); // two rows and the end of the last line
    QVERIFY2(
        lines.at(1).contains(QStringLiteral(",bmsctl,set,")) &&
            lines.at(1).endsWith(QLatin1String(",39000,-1500,81,set overvoltage 4200 -> 4250")),
        qPrintable(lines.at(1)));

    // Nothing from tomorrow on; the date is a local one.
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    r = run(bmsctl,
            db + QStringList{QStringLiteral("--json"), QStringLiteral("--since"), tomorrow});
    QCOMPARE(r.code, 0);
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 0);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    r = run(bmsctl,
            db + QStringList{BMS_B, QStringLiteral("--json"), QStringLiteral("--since=") + today});
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 2);

    // Bad input: exit 2 with a message, and no file written.
    const QString unwritten = dir_.filePath(QStringLiteral("unwritten.csv"));
    r = run(bmsctl, db + QStringList{QStringLiteral("NO-SUCH-PACK"), QStringLiteral("--export"),
                                     unwritten});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(QLatin1String("no pack with the serial number or BMS serial "
                                          "\"NO-SUCH-PACK\"")),
             qPrintable(r.err));
    QVERIFY(!QFile::exists(unwritten));
    for (const QStringList &bad :
         {QStringList{QStringLiteral("--since"), QStringLiteral("5.12.2026")},
          QStringList{QStringLiteral("--export"), csv},
          QStringList{QStringLiteral("A"), QStringLiteral("B")},
          QStringList{QStringLiteral("--bogus")}}) {
        r = run(bmsctl, db + bad);
        QCOMPARE(r.code, 2);
        QVERIFY2(!r.err.isEmpty() && r.out.isEmpty(), qPrintable(bad.join(' ')));
    }
    r = run(bmsctl, {QStringLiteral("--database"), QStringLiteral("postgresql://u:hunter2@h"),
                     QStringLiteral("history")});
    QCOMPARE(r.code, 2);
    QVERIFY2(!r.err.contains(QLatin1String("hunter2")), qPrintable(r.err));

    // BMSCTL_DATABASE when no --database is given.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BMSCTL_DATABASE"), url);
    r = run(bmsctl, {QStringLiteral("history"), BMS_B, QStringLiteral("--json")}, env);
    QCOMPARE(r.code, 0);
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 2);
}

QTEST_GUILESS_MAIN(TestHistory)
#include "test_history.moc"
