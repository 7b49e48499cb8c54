// Realistic configuration schemas: each builds, and a valid value set on it reads back unchanged.
#include "jsonschemaform.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

class TestSchemaCorpus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
};

void TestSchemaCorpus::roundTrip_data()
{
    // Each row is one .json file in the schema directory, sorted by name and labelled with its
    // file name. The QVERIFY fails the data function when the directory holds none, so the test
    // cannot pass by running zero rows.
    QTest::addColumn<QString>("file");
    const QDir dir(QStringLiteral(SCHEMA_DIR));
    const QStringList files = dir.entryList({"*.json"}, QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    for (const QString &f : files)
        QTest::newRow(qPrintable(f)) << dir.filePath(f);
}

void TestSchemaCorpus::roundTrip()
{
    QFETCH(QString, file);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Text that isn't JSON, or a root that isn't an object, gives an empty object here, and the
    // check below then rejects it.
    const QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
    const QJsonObject schema = doc.value("schema").toObject();
    const QJsonObject value = doc.value("value").toObject();
    QVERIFY(!schema.isEmpty() && !value.isEmpty());
    JsonSchemaForm form;
    form.setSchema(schema);
    // After setSchema the form must hold no child QLabel named jsonschemaform_cut.
    QVERIFY(form.findChildren<QLabel *>("jsonschemaform_cut").isEmpty());
    form.setValue(value);
    QCOMPARE(form.value().toObject(), value);
    // A second form given the first one's output agrees with it.
    JsonSchemaForm again;
    again.setSchema(schema);
    // The first form's output goes into a fresh form, so value() must produce input that setValue
    // takes back unchanged.
    again.setValue(form.value());
    QCOMPARE(again.value(), form.value());
}

QTEST_MAIN(TestSchemaCorpus)
#include "tst_schemacorpus.moc"
