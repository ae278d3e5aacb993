// Raises events on Swing components for the event tests.
import java.awt.Component;
import java.awt.Point;
import java.awt.Robot;
import java.awt.event.InputEvent;
import java.awt.event.MouseEvent;
import javax.swing.SwingUtilities;

public class EventPump {
    public EventPump() {}

    /** Dispatches n mouse-moved events with x = 0 .. n-1 on the event thread; returns at once. */
    public static void moves(Component c, int n) {
        SwingUtilities.invokeLater(() -> {
            for (int i = 0; i < n; i++)
                c.dispatchEvent(new MouseEvent(c, MouseEvent.MOUSE_MOVED, 0, 0, i, 7, 0, false));
        });
    }

    /** Clicks the middle of a component on screen with the system's input (XTEST under X11). */
    public static boolean click(Component c) throws Exception {
        Robot robot = new Robot();
        robot.setAutoDelay(20);
        robot.waitForIdle();
        Point p = c.getLocationOnScreen();
        robot.mouseMove(p.x + c.getWidth() / 2, p.y + c.getHeight() / 2);
        robot.mousePress(InputEvent.BUTTON1_DOWN_MASK);
        robot.mouseRelease(InputEvent.BUTTON1_DOWN_MASK);
        return true;
    }

    /** Lays out and shows a frame holding one component. */
    public static void show(javax.swing.JFrame f, Component c) throws Exception {
        SwingUtilities.invokeAndWait(() -> {
            f.getContentPane().add(c);
            f.setSize(240, 120);
            f.setLocation(20, 20);
            f.setVisible(true);
        });
    }

    /** Listeners of a kind on a component, to see that they went away. */
    public static int actionListeners(javax.swing.AbstractButton b) { return b.getActionListeners().length; }
    public static int mouseListeners(Component c) { return c.getMouseListeners().length; }
}
