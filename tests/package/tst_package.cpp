// The Debian packages: built from the sources by scripts/package, unpacked into a temporary
// root, and what they hold is run from there: the tools, the reference host loading the module
// without options, the bash completion, a third-party host built against the installed
// OrlimHostApi package, and lintian.
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Result of one child process. code stays -1 when the process did not start, timed out or crashed,
// so every check for code == 0 fails in those cases and describe() shows what was captured.
struct Run
{
    int code = -1;
    QByteArray out;
    QByteArray err;
    // Only the last 1500 bytes of each stream are kept.
    QString describe() const
    {
        // QtTest cuts long messages: the error output goes first, both ends kept short.
        return QStringLiteral("exit %1\n--- stderr\n%2\n--- stdout\n%3")
            .arg(code)
            .arg(QString::fromLocal8Bit(err.right(1500)), QString::fromLocal8Bit(out.right(1500)));
    }
};

// Waits up to 30 seconds for the program to start, then up to timeoutMs (five minutes by default)
// for it to finish. On a timeout the process is killed and given ten more seconds. Only its error
// output, prefixed with timed out, is returned. Both streams are read after the process ends, so
// each is held whole in memory.
Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
        int timeoutMs = 300000, const QString &workDir = QString())
{
    QProcess p;
    p.setProcessEnvironment(env);
    // An empty workDir leaves QProcess on its default, the test's own current directory.
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(30000)) {
        r.err = p.errorString().toLocal8Bit();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(10000);
        r.err = "timed out: " + p.readAllStandardError();
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // A crash reports -1 instead of the exit code QProcess gives for a crashed process, so a
    // process ended by a signal never passes a check for 0.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// ORLIM_MULTIARCH must expand to a string literal for this concatenation to compile. The result
// has no leading slash, so it can be joined to m_root or prefixed with ./.
const QString LibDir = QStringLiteral("usr/lib/" ORLIM_MULTIARCH);
const QString PluginDir = LibDir + QStringLiteral("/aerodeck/plugins");

} // namespace

// initTestCase builds and unpacks the packages once, and every later slot reads m_debs or runs
// files under m_root. If initTestCase fails, Qt Test runs none of the other slots.
class tst_Package : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void controlFields_data();
    void controlFields();
    void contents();
    void toolsHelp_data();
    void toolsHelp();
    void manualPages_data();
    void manualPages();
    void hostLoadsInstalledModule();
    void bashCompletion_data();
    void bashCompletion();
    void thirdPartyHost();
    void lintianFindsNoError();

private:
    // An unknown package gives an empty string, which is then passed as a file argument to
    // dpkg-deb or lintian.
    QString deb(const QString &package) const { return m_debs.value(package); }
    QProcessEnvironment unpackedEnv() const;

    // Owns the whole scratch tree and removes it when the test object is destroyed. The tree holds
    // the debs, the root, the host settings and the third-party build.
    QTemporaryDir m_tmp;
    QString m_root;
    QMap<QString, QString> m_debs; // package name -> file
};

// Builds the packages with the source tree's script, allowing fifty minutes. It then reads each
// package's name with dpkg-deb and extracts all of them into the same root, so the files of the
// three packages sit side by side as after an install.
void tst_Package::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    const QString source = qEnvironmentVariable("ORLIM_SOURCE_DIR");
    // Without ORLIM_SOURCE_DIR the script path would become /scripts/package, so the variable is
    // required.
    QVERIFY(!source.isEmpty());
    const QString out = m_tmp.filePath(QStringLiteral("debs"));
    const Run built = run(source + QStringLiteral("/scripts/package"),
                          {"--build-dir", PACKAGE_BUILD_DIR, "--out", out}, QProcessEnvironment::systemEnvironment(),
                          50 * 60 * 1000);
    QVERIFY2(built.code == 0, qPrintable(built.describe()));

    m_root = QDir(m_tmp.filePath(QStringLiteral("root"))).absolutePath();
    QVERIFY(QDir().mkpath(m_root));
    const QFileInfoList files = QDir(out).entryInfoList({QStringLiteral("*.deb")}, QDir::Files);
    for (const QFileInfo &fi : files) {
        const Run name = run(QStringLiteral("dpkg-deb"), {"-f", fi.absoluteFilePath(), "Package"});
        QCOMPARE(name.code, 0);
        // Keyed by the Package control field, not the file name. A second file with the same
        // Package value would replace the first.
        m_debs.insert(QString::fromLatin1(name.out.trimmed()), fi.absoluteFilePath());
        const Run x = run(QStringLiteral("dpkg-deb"), {"-x", fi.absoluteFilePath(), m_root});
        QVERIFY2(x.code == 0, qPrintable(x.describe()));
    }
    // QMap returns its keys sorted, so this list must be in alphabetical order. A missing or extra
    // package fails here.
    QCOMPARE(m_debs.keys(), (QStringList{"orlimcom", "orlimcom-dev", "orlimcom-tools"}));
}

// Puts the unpacked library folder on the dynamic loader's search path, so the unpacked programs
// use the packaged libraries. It also selects Qt's offscreen platform, so GUI programs start
// without a display.
QProcessEnvironment tst_Package::unpackedEnv() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), m_root + QLatin1Char('/') + LibDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void tst_Package::controlFields_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QStringList>("depends");
    // same pins the runtime package to exactly the version of this build.
    const QString same = QStringLiteral("orlimcom (= " ORLIM_VERSION ")");
    // Library dependencies come from the binaries; the library of our own from the runtime package.
    QTest::newRow("runtime") << "orlimcom" << QStringList{"libc6", "libqt6core6", "libqt6widgets6", "libqt6network6"};
    QTest::newRow("dev") << "orlimcom-dev" << QStringList{same, "qt6-base-dev"};
    QTest::newRow("tools") << "orlimcom-tools" << QStringList{same, "libqt6core6", "libqt6network6"};
}

// Reads the three fields with one dpkg-deb call. Each expected dependency must be in the list.
// Other entries are allowed.
void tst_Package::controlFields()
{
    QFETCH(QString, package);
    QFETCH(QStringList, depends);
    const Run f = run(QStringLiteral("dpkg-deb"), {"-f", deb(package), "Version", "Depends", "Description"});
    QVERIFY2(f.code == 0, qPrintable(f.describe()));
    const QString fields = QString::fromUtf8(f.out);
    QVERIFY2(fields.contains(QStringLiteral("Version: " ORLIM_VERSION "\n")), qPrintable(fields));
    // Takes the text after the first Depends: up to the end of that line. If the field is absent
    // the line is empty, and every expected entry is reported missing.
    const QString dependsLine = fields.section(QStringLiteral("Depends: "), 1).section(QLatin1Char('\n'), 0, 0);
    const QStringList listed = dependsLine.split(QStringLiteral(", "));
    for (const QString &d : depends) {
        const bool found = std::any_of(listed.cbegin(), listed.cend(), [&](const QString &entry) {
            // Matches an entry exactly, or followed by a blank and a version constraint. So libc6
            // matches libc6 with a constraint but not libc6-dev.
            return entry == d || entry.startsWith(d + QLatin1Char(' '));
        });
        QVERIFY2(found, qPrintable(d + QStringLiteral(" missing from: ") + dependsLine));
    }
    // The runtime package must not depend on any package whose name contains orlimcom.
    if (package == QLatin1String("orlimcom"))
        QVERIFY2(!dependsLine.contains(QStringLiteral("orlimcom")), qPrintable(dependsLine));
    // A summary line and an extended description.
    QVERIFY2(fields.contains(QRegularExpression(QStringLiteral("Description: \\S.*\\n \\S"))), qPrintable(fields));
}

// Lists every package with dpkg-deb -c and collects two lists before failing, so one run reports
// every problem. The first list holds expected package/path pairs that are absent. The second
// holds paths outside ./usr/ (the ./ entry excepted), static libraries, paths under a tests
// folder, and lines not owned by root/root.
void tst_Package::contents()
{
    const QString lib = QStringLiteral("./") + LibDir;
    const QList<QPair<QString, QString>> expected{
        {"orlimcom", "./" + PluginDir + "/libOrlimCom.so"},
        {"orlimcom", lib + "/libOrlimHostApi.so." ORLIM_VERSION},
        {"orlimcom", lib + "/libOrlimHostApi.so.0"},
        {"orlimcom", "./usr/bin/aerodeck-host"},
        {"orlimcom", "./usr/share/aerodeck-host/ZiruvuDizoduvav/configActionZephra.json"},
        {"orlimcom", "./usr/share/aerodeck-host/ZiruvuDizoduvav/configActionQuarlo.json"},
        {"orlimcom", "./usr/share/doc/orlimcom/copyright"},
        {"orlimcom", "./usr/share/doc/orlimcom/changelog.gz"},
        {"orlimcom-dev", lib + "/libOrlimHostApi.so"},
        {"orlimcom-dev", "./usr/include/OrlimHostApi/icominterface.h"},
        {"orlimcom-dev", "./usr/include/OrlimHostApi/icominterfacemodelprovider.h"},
        {"orlimcom-dev", "./usr/include/OrlimHostApi/hostapi_export.h"},
        {"orlimcom-dev", lib + "/cmake/OrlimHostApi/OrlimHostApiConfig.cmake"},
        {"orlimcom-dev", lib + "/cmake/OrlimHostApi/OrlimHostApiConfigVersion.cmake"},
        {"orlimcom-dev", lib + "/cmake/OrlimHostApi/OrlimHostApiTargets.cmake"},
        {"orlimcom-dev", "./usr/share/doc/orlimcom-dev/copyright"},
        {"orlimcom-tools", "./usr/bin/orlimctl"},
        {"orlimcom-tools", "./usr/bin/orlim-devsim"},
        {"orlimcom-tools", "./usr/share/bash-completion/completions/orlimctl"},
        {"orlimcom-tools", "./usr/share/doc/orlimcom-tools/copyright"},
        {"orlimcom", "./usr/share/man/man1/aerodeck-host.1.gz"},
        {"orlimcom-tools", "./usr/share/man/man1/orlimctl.1.gz"},
        {"orlimcom-tools", "./usr/share/man/man1/orlim-devsim.1.gz"},
    };
    QMap<QString, QStringList> listing; // package -> paths
    QStringList stray;
    for (auto it = m_debs.cbegin(); it != m_debs.cend(); ++it) {
        const Run c = run(QStringLiteral("dpkg-deb"), {"-c", it.value()});
        QVERIFY2(c.code == 0, qPrintable(c.describe()));
        for (const QString &line : QString::fromUtf8(c.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // "-rw-r--r-- root/root 123 2024-01-01 00:00 ./usr/bin/x" or "... ./a -> b"
            const QString path = line.section(QLatin1Char(' '), 5, -1, QString::SectionSkipEmpty).section(QStringLiteral(" -> "), 0, 0);
            listing[it.key()].append(path);
            if (!path.startsWith(QLatin1String("./usr/")) && path != QLatin1String("./"))
                stray.append(it.key() + QLatin1Char(' ') + path);
            if (path.endsWith(QLatin1String(".a")) || path.contains(QLatin1String("/tests/")))
                stray.append(it.key() + QLatin1Char(' ') + path);
            if (!line.contains(QLatin1String(" root/root ")))
                stray.append(it.key() + QStringLiteral(" not owned by root: ") + line);
        }
    }
    QStringList missing;
    for (const auto &[package, path] : expected)
        if (!listing.value(package).contains(path))
            missing.append(package + QLatin1Char(' ') + path);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    QVERIFY2(stray.isEmpty(), qPrintable(stray.join(QLatin1Char('\n'))));
}

void tst_Package::toolsHelp_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    QTest::newRow("orlimctl") << "orlimctl" << "protocol decode <FILE>";
    QTest::newRow("orlim-devsim") << "orlim-devsim" << "--bind";
    QTest::newRow("aerodeck-host") << "aerodeck-host" << "--check-plugin";
}

// The two output streams are joined, so it does not matter which one holds the help text. Each
// program has 60 seconds.
void tst_Package::toolsHelp()
{
    QFETCH(QString, program);
    QFETCH(QString, expected);
    const Run r = run(m_root + QStringLiteral("/usr/bin/") + program, {"--help"}, unpackedEnv(), 60000);
    QVERIFY2(r.code == 0, qPrintable(r.describe()));
    QVERIFY2((r.out + r.err).contains(expected.toUtf8()), qPrintable(r.describe()));
}

void tst_Package::manualPages_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    QTest::newRow("orlimctl") << "orlimctl" << "protocol decode <FILE>";
    QTest::newRow("orlim-devsim") << "orlim-devsim" << "--media-samples";
    QTest::newRow("aerodeck-host") << "aerodeck-host" << "--check-plugin";
}

// Checks that the page exists, renders with no warnings, and holds a NAME section and the expected
// option text.
void tst_Package::manualPages()
{
    QFETCH(QString, program);
    QFETCH(QString, expected);
    const QString page = m_root + QStringLiteral("/usr/share/man/man1/%1.1.gz").arg(program);
    QVERIFY2(QFileInfo::exists(page), qPrintable(page));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fixed MANWIDTH keeps the rendering independent of any terminal width.
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("100"));
    // Rendered without a single warning from groff, and it holds the program's options.
    const Run warnings = run(QStringLiteral("bash"), {"-c", "man --warnings -E UTF-8 -l \"$1\" 2>&1 >/dev/null", "man", page}, env);
    QCOMPARE(warnings.code, 0);
    QVERIFY2(warnings.out.isEmpty(), qPrintable(warnings.describe()));
    const Run text = run(QStringLiteral("man"), {"-E", "UTF-8", "-l", page}, env);
    QVERIFY2(text.code == 0, qPrintable(text.describe()));
    // Removes overstrike pairs (a character followed by a backspace) used for bold and underline,
    // so the words match as plain text.
    const QString rendered = QString::fromUtf8(text.out).remove(QRegularExpression(QStringLiteral(".\\x08")));
    QVERIFY2(rendered.contains(QStringLiteral("NAME")) && rendered.contains(expected), qPrintable(rendered.left(1500)));
}

void tst_Package::hostLoadsInstalledModule()
{
    // A function file the user already has is kept; the missing one comes from the package.
    const QString settings = m_tmp.filePath(QStringLiteral("host-settings"));
    // The host is expected to seed the function files into this folder below --settings-dir.
    // Creating it beforehand lets the test place a user-owned file there.
    const QString functions = settings + QStringLiteral("/data/Aerodeck/aerodeck-host/ZiruvuDizoduvav");
    QVERIFY(QDir().mkpath(functions));
    QFile own(functions + QStringLiteral("/configActionQuarlo.json"));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.write("{\"mine\":true}");
    own.close();

    // With --check-plugin the host is expected to print exactly these four lines, in order. The
    // module path must be the absolute path under the unpacked root, which ties the loaded plug-in
    // to the package.
    const Run r = run(m_root + QStringLiteral("/usr/bin/aerodeck-host"), {"--check-plugin", "--settings-dir", settings},
                      unpackedEnv(), 60000);
    QVERIFY2(r.code == 0, qPrintable(r.describe()));
    const QString module = QDir(m_root).filePath(PluginDir + QStringLiteral("/libOrlimCom.so"));
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines, (QStringList{"plugin: " + module, "interface: fr.orlim.IComInterfaceModelProvider/1.0",
                                 "class: OrlimComPlugin", "provider: orlim"}));

    // The missing Zephra file must be a byte-for-byte copy of the shipped one, and the user's own
    // Quarlo file must keep its content.
    QFile seeded(functions + QStringLiteral("/configActionZephra.json"));
    QVERIFY(seeded.open(QIODevice::ReadOnly));
    QFile shipped(m_root + QStringLiteral("/usr/share/aerodeck-host/ZiruvuDizoduvav/configActionZephra.json"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QCOMPARE(seeded.readAll(), shipped.readAll());
    // own was closed after writing, so it can be reopened here for reading.
    QVERIFY(own.open(QIODevice::ReadOnly));
    QCOMPARE(own.readAll(), QByteArray("{\"mine\":true}"));
}

// A line that ends in a blank asks for a new word. expected holds the candidates sorted and joined
// by single blanks. An empty string means no candidate, as for the value after --password.
void tst_Package::bashCompletion_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("command") << "orlimctl pro" << "protocol";
    QTest::newRow("sub-command") << "orlimctl frame " << "decode encode";
    QTest::newRow("options of a sub-command") << "orlimctl protocol encode f.json --" << "--category --device --set";
    QTest::newRow("options of a command") << "orlimctl link udp:127.0.0.2:5001 --s" << "--seconds --set";
    QTest::newRow("board sub-command after the address")
        << "orlimctl board 127.0.0.1 " << "auto-update exec login media net restart update";
    QTest::newRow("board verb after options with values") << "orlimctl board h --email a@b.c media " << "get ls mv put rm";
    QTest::newRow("board option value") << "orlimctl board h --password " << "";
    QTest::newRow("ros options of a sub-command") << "orlimctl ros h call /s {} --" << "--defaults --timeout";
    // The file row completes a path under the unpacked root to its one match.
    QTest::newRow("file argument") << "orlimctl protocol dump " + m_root + "/usr/share/aerodeck-host/ZiruvuDizoduvav/configActionZ"
                                   << m_root + "/usr/share/aerodeck-host/ZiruvuDizoduvav/configActionZephra.json";
}

void tst_Package::bashCompletion()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QProcessEnvironment env = unpackedEnv();
    // Puts the unpacked bin folder first on PATH, so the completion script reaches the unpacked
    // orlimctl if it runs it.
    env.insert(QStringLiteral("PATH"), m_root + QStringLiteral("/usr/bin:") + env.value(QStringLiteral("PATH")));
    // Passing the line through the environment keeps its characters out of the script's quoting.
    env.insert(QStringLiteral("LINE"), line);
    // Prepares what bash sets up before calling a completion function. It splits LINE on blanks
    // into COMP_WORDS, adds an empty word when LINE ends in a blank, and points COMP_CWORD at the
    // last word. It then calls _orlimctl and prints COMPREPLY sorted on one line.
    const QString script = QStringLiteral(
        "source \"$1\"\n"
        "read -r -a COMP_WORDS <<<\"$LINE\"\n"
        "[[ $LINE == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "_orlimctl\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '\n");
    const Run r = run(QStringLiteral("bash"),
                      {"-c", script, "bash", m_root + QStringLiteral("/usr/share/bash-completion/completions/orlimctl")},
                      env, 60000);
    QVERIFY2(r.code == 0, qPrintable(r.describe()));
    QCOMPARE(QString::fromUtf8(r.out.trimmed()), expected);
}

// Configures and builds the small host with CMake and Ninja against the unpacked /usr prefix, then
// runs it. It must name the module under the unpacked plug-in folder, the provider name and
// category, and a registered status type.
void tst_Package::thirdPartyHost()
{
    const QString build = m_tmp.filePath(QStringLiteral("thirdpartyhost"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const Run configured = run(QStringLiteral("cmake"),
                               {"-S", THIRDPARTY_HOST_SOURCE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                                "-DCMAKE_PREFIX_PATH=" + m_root + "/usr"},
                               env);
    QVERIFY2(configured.code == 0, qPrintable(configured.describe()));
    // The build gets ten minutes.
    const Run built = run(QStringLiteral("cmake"), {"--build", build}, env, 600000);
    QVERIFY2(built.code == 0, qPrintable(built.describe()));

    // The library and the plug-in folder both come from the unpacked package, found through
    // its CMake files alone: no library path is given.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Removing LD_LIBRARY_PATH stops any inherited value from steering the loader.
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    const Run r = run(build + QStringLiteral("/thirdpartyhost"), {}, env, 60000);
    QVERIFY2(r.code == 0, qPrintable(r.describe()));
    const QString module = QDir(m_root).filePath(PluginDir + QStringLiteral("/libOrlimCom.so"));
    QCOMPARE(QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{"module " + module, "provider orlim Video", "status type registered"}));
}

// Runs lintian over all three packages at once, allowing twenty minutes. Any E: line, or a
// no-manual-page tag at any level, fails the test. Because the findings are checked before the
// exit code, a failure shows them first.
void tst_Package::lintianFindsNoError()
{
    // --no-tag-display-limit makes lintian print every repeated tag instead of a shortened set.
    const Run r = run(QStringLiteral("lintian"), {"--no-tag-display-limit", deb("orlimcom"), deb("orlimcom-dev"),
                                                  deb("orlimcom-tools")},
                      QProcessEnvironment::systemEnvironment(), 20 * 60 * 1000);
    QStringList errors;
    for (const QString &line : QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.startsWith(QLatin1String("E: ")) || line.contains(QLatin1String("no-manual-page")))
            errors.append(line);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    QVERIFY2(r.code == 0, qPrintable(r.describe()));
}

QTEST_GUILESS_MAIN(tst_Package)
#include "tst_package.moc"
