// The README and the guides keep up with the tree: every library folder under src/ and every
// simulator folder is named in the README's layout, and every picture in docs/screenshots is
// shown by the README or a guide (or it goes).
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The source root comes from an environment variable; when it is unset the result is empty and
// initTestCase fails.
QString sourceDir()
{
    return qEnvironmentVariable("ORLIM_SOURCE_DIR");
}

// Returns an empty string for a file that cannot be opened; the contents are read as UTF-8.
QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// Folder names sorted by name, without . and ..; a missing folder gives an empty list.
QStringList subfolders(const QString &path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class tst_Docs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void layoutNamesEveryFolder();
    void everyScreenshotIsShown();

private:
    QString m_readme;
};

void tst_Docs::initTestCase()
{
    QVERIFY(!sourceDir().isEmpty());
    m_readme = readText(sourceDir() + QStringLiteral("/README.md"));
    // An empty README fails here, before either check runs against empty text.
    QVERIFY(!m_readme.isEmpty());
}

void tst_Docs::layoutNamesEveryFolder()
{
    const int start = m_readme.indexOf(QStringLiteral("## Layout"));
    QVERIFY(start >= 0);
    // The section runs up to the next level-two heading. When there is none, the length passed is
    // negative, and QString::mid then returns the rest of the text.
    const QString layout = m_readme.mid(start, m_readme.indexOf(QStringLiteral("\n## "), start + 1) - start);
    QStringList missing;
    // A folder counts as named only in the form src/<name>/ with its trailing slash.
    for (const QString &folder : subfolders(sourceDir() + QStringLiteral("/src")))
        if (!layout.contains(QStringLiteral("src/%1/").arg(folder)))
            missing.append(QStringLiteral("src/%1/").arg(folder));
    for (const QString &folder : subfolders(sourceDir() + QStringLiteral("/devicesim")))
        if (!layout.contains(QStringLiteral("devicesim/%1/").arg(folder)))
            missing.append(QStringLiteral("devicesim/%1/").arg(folder));
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not in the README's layout: ") + missing.join(QStringLiteral(", "))));
}

void tst_Docs::everyScreenshotIsShown()
{
    // Markdown image links, relative to the document that holds them.
    QSet<QString> shown;
    // Captures the target of each Markdown image link, stopping at a closing parenthesis or at
    // whitespace, so a link title is left out.
    const QRegularExpression image(QStringLiteral("!\\[[^\\]]*\\]\\(([^)\\s]+)\\)"));
    QStringList documents{sourceDir() + QStringLiteral("/README.md")};
    for (const QString &name : QDir(sourceDir() + QStringLiteral("/docs")).entryList({QStringLiteral("*.md")}, QDir::Files))
        documents.append(sourceDir() + QStringLiteral("/docs/") + name);
    for (const QString &document : documents) {
        const QString text = readText(document);
        const QDir base = QFileInfo(document).absoluteDir();
        for (auto it = image.globalMatch(text); it.hasNext();)
            shown.insert(QDir::cleanPath(base.absoluteFilePath(it.next().captured(1))));
    }
    QStringList missing;
    const QDir screenshots(sourceDir() + QStringLiteral("/docs/screenshots"));
    // Only .png files in the screenshots folder must be shown somewhere.
    for (const QString &name : screenshots.entryList({QStringLiteral("*.png")}, QDir::Files))
        if (!shown.contains(QDir::cleanPath(screenshots.absoluteFilePath(name))))
            missing.append(name);
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("shown nowhere: ") + missing.join(QStringLiteral(", "))));
    // And every picture a document shows exists.
    QStringList broken;
    // Only targets inside docs/screenshots are checked for existence; other images are ignored.
    for (const QString &path : std::as_const(shown))
        if (path.contains(QStringLiteral("/docs/screenshots/")) && !QFileInfo::exists(path))
            broken.append(path);
    QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("missing pictures: ") + broken.join(QStringLiteral(", "))));
}

// Needs no application object, since the test only reads files.
QTEST_APPLESS_MAIN(tst_Docs)
#include "tst_docs.moc"
