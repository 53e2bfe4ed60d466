// Callback_Interface and Call_Mem_Fun_ID: how application code is called with messages.
#pragma once

#include "teq/ipc_message.h"

namespace teq {

// A callback is called with a message; the processor keeps owned clones.
class Callback_Interface {
 public:
  virtual ~Callback_Interface() = default;
  // Calls the callback; for a filter, false rejects the message.
  virtual bool operator()(const IPC_Message& msg) = 0;
  // A new heap copy, owned by the caller.
  virtual Callback_Interface* clone() const = 0;
  // Same kind of callback on the same target.
  virtual bool operator==(const Callback_Interface& other) const = 0;
};

// Calls object->*function(msg) and answers true. Equal to another instance of the same
// template instance with the same object and member function.
template <class Class, class Object = Class, class Result = void, class Arg = IPC_Message>
class Call_Mem_Fun_ID : public Callback_Interface {
 public:
  using Function = Result (Class::*)(Arg);

  Call_Mem_Fun_ID(Object* object, Function function) : object_(object), function_(function) {}

  bool operator()(const IPC_Message& msg) override {
    (object_->*function_)(msg);
    return true;
  }
  Callback_Interface* clone() const override { return new Call_Mem_Fun_ID(*this); }
  bool operator==(const Callback_Interface& other) const override {
    auto* same = dynamic_cast<const Call_Mem_Fun_ID*>(&other);
    return same != nullptr && same->object_ == object_ && same->function_ == function_;
  }

 private:
  Object* object_;
  Function function_;
};

// Call_Mem_Fun_ID deduced from the member function, whatever its result and whether it takes
// the message by value or by const reference: insert_cb(0, make_callback(this, &Server::on)).
template <class Class, class Object, class Result, class Arg>
Call_Mem_Fun_ID<Class, Object, Result, Arg> make_callback(Object* object, Result (Class::*function)(Arg)) {
  return Call_Mem_Fun_ID<Class, Object, Result, Arg>(object, function);
}

// A filter or callback whose answer is the member function's bool result.
template <class Class, class Object = Class, class Arg = IPC_Message>
class Call_Mem_Fun_Filter : public Callback_Interface {
 public:
  using Function = bool (Class::*)(Arg);

  Call_Mem_Fun_Filter(Object* object, Function function) : object_(object), function_(function) {}

  bool operator()(const IPC_Message& msg) override { return (object_->*function_)(msg); }
  Callback_Interface* clone() const override { return new Call_Mem_Fun_Filter(*this); }
  bool operator==(const Callback_Interface& other) const override {
    auto* same = dynamic_cast<const Call_Mem_Fun_Filter*>(&other);
    return same != nullptr && same->object_ == object_ && same->function_ == function_;
  }

 private:
  Object* object_;
  Function function_;
};

}  // namespace teq
