#pragma once
#include <QIcon>

// The pictures on the record editors' buttons, drawn rather than shipped.
namespace pictures {
QIcon add();
QIcon remove();
QIcon close();
QIcon confirm();
QIcon cancel();
QIcon journal();
} // namespace pictures
