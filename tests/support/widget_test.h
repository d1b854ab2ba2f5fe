#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace corvana::test {

// The first button under `root` showing `text` (or, for icon buttons, with that tool tip).
template <typename Button = QAbstractButton>
Button* findButton(const QWidget& root, const QString& text)
{
    for (auto* button : root.findChildren<Button*>()) {
        if (button->text() == text || button->toolTip() == text)
            return button;
    }
    return nullptr;
}

inline QLineEdit* findField(const QWidget& root, const QString& placeholder)
{
    for (auto* edit : root.findChildren<QLineEdit*>()) {
        if (edit->placeholderText() == placeholder)
            return edit;
    }
    return nullptr;
}

// A label under `root` that is shown and reads `text`.
inline QLabel* findShownLabel(const QWidget& root, const QString& text)
{
    for (auto* label : root.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&root) && label->text() == text)
            return label;
    }
    return nullptr;
}

// A real left click in the middle of the widget, which must be shown and enabled to react.
inline void click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

inline void type(QLineEdit* edit, const QString& text)
{
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

// The dialog of that type now open at the top level, if any.
template <typename Dialog> Dialog* openDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace corvana::test
