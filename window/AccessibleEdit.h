// The value field's accessible interface: what assistive technology reads of a TEdit is
// its text as drawn, control characters as their pictures.
//
//   AccessibleEdit(className, object)  the interface for a TEdit, for QAccessible::installFactory;
//                                      null for any other object
#pragma once

#include <QString>

class QAccessibleInterface;
class QObject;

QAccessibleInterface* AccessibleEdit(const QString& className, QObject* object);
