#pragma once

class QWidget;
namespace engine {
class DataSource;
}

namespace widgets {

// When the source's record is being edited or inserted, asks "Vai saglabāt
// izmaiņas ?": Yes stores it, No discards it, Cancel throws engine::Abort.
// Throws engine::Error when storing fails.
void askToSave(QWidget *parent, engine::DataSource *source);

} // namespace widgets
