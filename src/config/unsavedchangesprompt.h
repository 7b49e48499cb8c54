#pragma once

class QWidget;

// The one question asked before edits not yet written would be lost: a window closed, or its
// board changed.
class UnsavedChangesPrompt
{
public:
    enum Answer { Save, Discard, Cancel };

    // "Unsaved changes: save, discard or cancel?", modal over parent.
    static Answer ask(QWidget *parent);
};
