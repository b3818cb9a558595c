#pragma once

#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class TFormProgress;
}

// The small always-on-top window shown while a card is sent or the mailbox is read. It knows
// nothing of the network: the mail code drives it through the slots below (or their signals
// connected to them) and supplies the cancel action.
class TFormProgress : public QWidget {
    Q_OBJECT

public:
    // Outer size, title bar included.
    static constexpr int OuterWidth = 285;
    static constexpr int OuterHeight = 116;

    // `mainWindow` owns the window and is what it centres over; it is created hidden.
    explicit TFormProgress(QWidget* mainWindow = nullptr);
    ~TFormProgress() override;
    TFormProgress(const TFormProgress&) = delete;
    TFormProgress& operator=(const TFormProgress&) = delete;

    // The one progress window of the program, or nullptr before it is created.
    static TFormProgress* instance();

    // What "取消" runs; until one is set the button does nothing.
    void setCancelAction(std::function<void()> action);

    QString message() const;
    int value() const;

public slots:
    // The message line; the window never changes it by itself.
    void setMessage(const QString& text);
    // Shows the window (not modal) centred over `over`, or over the main window when null.
    // Showing a hidden window starts the gauge at 0; showing a visible one changes nothing.
    void showCentredOver(QWidget* over = nullptr);
    // Values outside 0..100 are shown as 0 or 100.
    void setValue(int percent);
    // Hides the window; it is kept for the next operation.
    void finish();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void btn1Click();
    // Makes the frame, title bar included, 285 by 116 once the window system tells its margins.
    void applyOuterSize();

    std::unique_ptr<Ui::TFormProgress> ui;
    QWidget* m_mainWindow = nullptr;
    std::function<void()> m_cancelAction;
};
