// A small class for the console tour: public fields, overloads, a static
// member and a method that throws.
public class Account {
    public String owner;
    public long balance;
    public double rate = 0.015;
    public boolean frozen;
    public static int opened = 0;

    public Account() { this("nobody"); }  // the bridge makes class objects without arguments
    public Account(String owner) { this.owner = owner; opened++; }
    public Account(String owner, long balance) { this(owner); this.balance = balance; }

    public void deposit(long amount) { balance += amount; }
    public void deposit(String amount) { balance += Long.parseLong(amount.trim()); }

    public long withdraw(long amount) {
        if (frozen) throw new IllegalStateException("account of " + owner + " is frozen");
        if (amount > balance) throw new IllegalArgumentException("only " + balance + " left");
        balance -= amount;
        return balance;
    }

    public double interest() { return balance * rate; }
    public String describe() { return owner + ": " + balance; }
    public static String bank() { return "Holm Savings"; }
}
