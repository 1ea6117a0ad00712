#pragma once
// The "상태" group: twelve captioned fields, each value on one line (cut off with "…" and
// whole in its tooltip when it does not fit), and the worker's progress bar.

#include <QGroupBox>
#include <array>

class QProgressBar;

namespace morvane::ui {

class ElidedLabel;

/// The status fields.
enum class StatusField {
    CurrentFile,
    Total,
    Pending,
    Success,
    Failed,
    Stage,
    TotalElapsed,
    StageElapsed,
    MaxWait,
    RemainingWait,
    LastError,
    Estimate,
};
inline constexpr int STATUS_FIELD_COUNT = 12;

class StatusGroup : public QGroupBox {
    Q_OBJECT

  public:
    explicit StatusGroup(QWidget* parent = nullptr);

    void set(StatusField field, const QString& value) const;
    QString text(StatusField field) const;
    void set_progress(int value) const;
    int progress() const;

  private:
    std::array<ElidedLabel*, STATUS_FIELD_COUNT> _values{};
    QProgressBar* _progress = nullptr;
};

}  // namespace morvane::ui
