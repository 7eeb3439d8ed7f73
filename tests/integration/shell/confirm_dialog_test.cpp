// The shell's confirmation dialog as GTK shows it, clicked and closed like a user would.

#include "shell/gtk/confirm_dialog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;

// Walks the widget tree depth first, each parent before its children. gtk_container_forall also
// visits internal children, so the dialog's own button area is reached.
void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          // A lambda with no captures converts to the C callback; the vector travels through the
          // data pointer.
          collect(child, *static_cast<std::vector<GtkWidget*>*>(data));
        },
        &out);
  }
}

class ConfirmDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtk_init_check returns false without a display, hence the hint to run under a virtual X
    // server.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "run under xvfb-run";
    parent_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The parent is shown first so that the dialog has a mapped window to be transient for.
    gtk_widget_show(parent_);
    // Every test therefore starts with this pairing question already open.
    ask({"Pair with another server?",
         "A pairing link asks to pair this program with another server.",
         "New server: \"https://new.example\"\nCurrent server: \"https://old.example\"", "Pair",
         "Cancel"});
  }
  // Shows a dialog over the window; its answers are collected in answers_.
  void ask(const shell::ConfirmRequest& request) {
    // Cleared so that each question's answers are counted from zero; the tests expect exactly one
    // answer per question.
    answers_.clear();
    dialog_ = shell::gtk::show_confirm_dialog(GTK_WINDOW(parent_), request,
                                              [this](bool yes) { answers_.push_back(yes); });
    // Waits until the dialog is mapped, so that clicks and closes act on a window that is really
    // shown.
    spin_until([this] { return gtk_widget_get_mapped(dialog_); });
  }
  void TearDown() override {
    // parent_ is null when a test has already destroyed it.
    if (parent_) gtk_widget_destroy(parent_);
    // The condition never holds, so this always spins the full 50 ms, letting pending destroy
    // handlers and answers run before the next test.
    spin_until([] { return false; }, 50ms);
  }

  // Runs non-blocking main-loop iterations until done returns true, which gives true. It gives
  // false once the limit passes; with the default limit from testsupport::kEventLimit a timeout
  // can fail an assertion.
  bool spin_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = testsupport::kEventLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      g_main_context_iteration(nullptr, FALSE);
    }
    return true;
  }

  // Collects the texts of the visible widgets of the given type in tree order, skipping empty
  // ones. Any type other than GTK_TYPE_BUTTON is read as a label, so callers pass only buttons or
  // labels.
  std::vector<std::string> texts_of(GType type) {
    std::vector<GtkWidget*> widgets;
    collect(dialog_, widgets);
    std::vector<std::string> texts;
    for (auto* w : widgets) {
      if (!G_TYPE_CHECK_INSTANCE_TYPE(w, type) || !gtk_widget_get_visible(w)) continue;
      const char* text = type == GTK_TYPE_BUTTON ? gtk_button_get_label(GTK_BUTTON(w))
                                                 : gtk_label_get_text(GTK_LABEL(w));
      if (text && *text) texts.emplace_back(text);
    }
    return texts;
  }

  void click(const std::string& label) {
    std::vector<GtkWidget*> widgets;
    collect(dialog_, widgets);
    for (auto* w : widgets) {
      // Only the first button with a matching label is clicked.
      if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) == label) {
        gtk_button_clicked(GTK_BUTTON(w));
        return;
      }
    }
    // FAIL records the failure and returns from this void method.
    FAIL() << "no button " << label;
  }

  GtkWidget* parent_ = nullptr;
  GtkWidget* dialog_ = nullptr;
  std::vector<bool> answers_;
};

TEST_F(ConfirmDialog, StandsModalInFrontOfTheWindowWithBothChoices) {
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog_)), GTK_WINDOW(parent_));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog_)));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog_)), "Pair with another server?");
  // Cancel comes before Pair in tree order.
  EXPECT_EQ(texts_of(GTK_TYPE_BUTTON), (std::vector<std::string>{"Cancel", "Pair"}));
  auto labels = texts_of(GTK_TYPE_LABEL);
  auto has = [&](const std::string& text) {
    for (auto& l : labels) {
      if (l == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("A pairing link asks to pair this program with another server."));
  EXPECT_TRUE(has("New server: \"https://new.example\"\nCurrent server: \"https://old.example\""));
  EXPECT_TRUE(answers_.empty());
}

TEST_F(ConfirmDialog, PairAgrees) {
  click("Pair");
  ASSERT_TRUE(spin_until([this] { return !answers_.empty(); }));
  EXPECT_EQ(answers_, std::vector<bool>{true});
}

TEST_F(ConfirmDialog, CancelClosingAndALostWindowDecline) {
  click("Cancel");
  ASSERT_TRUE(spin_until([this] { return !answers_.empty(); }));
  EXPECT_EQ(answers_, std::vector<bool>{false});

  // Closed by the window manager's close button.
  ask({"t", "m", "", "Pair", "Cancel"});
  // Acts like the window manager's close button; the answer is a decline.
  gtk_window_close(GTK_WINDOW(dialog_));
  ASSERT_TRUE(spin_until([this] { return !answers_.empty(); }));
  EXPECT_EQ(answers_, std::vector<bool>{false});

  // The program's window goes while the question is open: one answer, no.
  ask({"t", "m", "", "Pair", "Cancel"});
  // Destroying the parent also takes the open dialog down, and that still yields one answer.
  gtk_widget_destroy(parent_);
  parent_ = nullptr;
  // Spins the full 100 ms so that a second answer, if any, would show in the count.
  spin_until([] { return false; }, 100ms);
  EXPECT_EQ(answers_, std::vector<bool>{false});
}

// Without a cancel choice the dialog tells a message: its one button closes it, and so does Enter.
TEST_F(ConfirmDialog, AMessageHasItsOneButton) {
  // An empty cancel label turns the dialog into a message with a single button.
  ask({"Tavrelund Connect", "Failed to create workflow: Workflow not found", "", "Close", ""});
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog_)));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog_)), "Tavrelund Connect");
  EXPECT_EQ(texts_of(GTK_TYPE_BUTTON), std::vector<std::string>{"Close"});
  auto labels = texts_of(GTK_TYPE_LABEL);
  EXPECT_NE(
      std::find(labels.begin(), labels.end(), "Failed to create workflow: Workflow not found"),
      labels.end());
  // The default widget is what Enter activates.
  auto* enter = gtk_window_get_default_widget(GTK_WINDOW(dialog_));
  ASSERT_TRUE(GTK_IS_BUTTON(enter));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(enter)), "Close");
  gtk_widget_activate(enter);
  ASSERT_TRUE(spin_until([this] { return !answers_.empty(); }));
  // The one button answers yes.
  EXPECT_EQ(answers_, std::vector<bool>{true});
}

}  // namespace
