#pragma once

#include "linkedlist.h"

#include <memory>
#include <optional>

// First-in, first-out queue kept in a LinkedList. Copies share the same elements.
template<typename T> class Queue
{
public:
    Queue()
        : list(std::make_shared<LinkedList<T>>())
    {
    }

    std::shared_ptr<LinkedList<T>> list;

    bool isEmpty() const { return list->isEmpty(); }
    qint64 count() const { return list->count(); }
    void enqueue(T value) { list->append(std::move(value)); }
    std::optional<T> dequeue()
    {
        if (list->isEmpty())
            return std::nullopt;
        return list->remove(list->head);
    }
    std::optional<T> peek() const
    {
        if (list->isEmpty())
            return std::nullopt;
        return list->head->value;
    }
    // Removes the first element for which the predicate holds; returns whether one was removed.
    template<typename Pred> bool removeFirst(Pred &&predicate)
    {
        for (auto n = list->head; n; n = n->next) {
            if (predicate(n->value)) {
                list->remove(n);
                return true;
            }
        }
        return false;
    }
    QString description() const { return list->description(); }

    auto begin() const { return list->begin(); }
    auto end() const { return list->end(); }
};
