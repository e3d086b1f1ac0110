// The sample program to profile: counts the primes below a bound (the first
// argument, 3000000 by default) by trial division, so that nearly all of its
// time goes to isPrime.
public class Primes {
    static boolean isPrime(int n) {
        if (n < 2) {
            return false;
        }
        for (int d = 2; (long) d * d <= n; d++) {
            if (n % d == 0) {
                return false;
            }
        }
        return true;
    }

    static int countPrimes(int bound) {
        int count = 0;
        for (int n = 2; n < bound; n++) {
            if (isPrime(n)) {
                count++;
            }
        }
        return count;
    }

    public static void main(String[] args) {
        int bound = args.length > 0 ? Integer.parseInt(args[0]) : 3000000;
        System.out.println(countPrimes(bound) + " primes below " + bound);
    }
}
