#pragma once

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMetaType>
#include <QObject>
#include <QString>

class ApiSession;
class QIODevice;
class QNetworkReply;

Q_DECLARE_LOGGING_CATEGORY(lcCodeProject)

// Client of the board's code-project API (a small file store in the on-board workspace); the
// system uses it to place temporary files on the board.
class CodeProject : public QObject
{
    Q_OBJECT
public:
    struct Node
    {
        QString name;
        QString path;
        bool isDir = false;
    };

    explicit CodeProject(ApiSession *session, QObject *parent = nullptr);

    // Streams the caller's body ({"path": ..., "content": <Base64>}) to the temporary store.
    QNetworkReply *tmpSave(const QString &path, QIODevice *stream, qint64 length);

public Q_SLOTS:
    void onReplyFinished();

Q_SIGNALS:
    void treeReady(QList<CodeProject::Node> nodes);
    void readReady(QString content);
    void saveDone(bool ok);
    void createDone(bool ok);
    void deleteDone(bool ok);
    void renameDone(bool ok);
    void tmpSaveDone(bool ok);
    void tmpDeleteDone(bool ok);
    void requestError(QString operation, QString message);

private:
    ApiSession *m_session = nullptr;
    QHash<QNetworkReply *, QString> m_pending;
};

Q_DECLARE_METATYPE(CodeProject::Node)
