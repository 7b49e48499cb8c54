/*
 * Shows a modal save, discard or cancel question and maps the pressed button to an Answer.
 */
#include "unsavedchangesprompt.h"

#include <QCoreApplication>
#include <QMessageBox>

UnsavedChangesPrompt::Answer UnsavedChangesPrompt::ask(QWidget *parent)
{
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("UnsavedChangesPrompt", "Unsaved changes"),
                    QCoreApplication::translate("UnsavedChangesPrompt", "Unsaved changes: save, discard or cancel?"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("unsavedChangesPrompt"));
    // Cancel is the default, so pressing Enter loses nothing; any result other than Save or
    // Discard, such as closing the box, also gives Cancel.
    box.setDefaultButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save:
        return Save;
    case QMessageBox::Discard:
        return Discard;
    default:
        return Cancel;
    }
}
