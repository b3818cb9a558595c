#pragma once

#include <QColor>
#include <QPoint>
#include <QWidget>

// The title strip of a frameless window: shows the caption (white while the window is active,
// grey-brown while it is not) and moves the window while the left button is held on it.
class FlatTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit FlatTitleBar(QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    QString caption() const { return m_caption; }
    // The colour the caption is drawn in right now.
    QColor captionColor() const;

    static QColor activeCaptionColor() { return QColor(255, 255, 255); }
    static QColor inactiveCaptionColor() { return QColor(162, 154, 130); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_caption;
    bool m_dragging = false; // a move of our own, where the window system would not take it
    QPoint m_pressGlobal;
    QPoint m_windowAtPress;
};
